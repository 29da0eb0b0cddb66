#!/usr/bin/env bash
# Checks the export table of the shared library (libbundlex.so, or bundlex.dll): the SG_*
# functions, the two component entry points and the support layer's operations a component
# caller uses (namespace Plinto, whose mangled names begin _ZN6Plinto or _ZNK6Plinto) are
# exported, and nothing else is: the library's own classes and the instantiations of standard
# templates stay internal.
#   scripts/check-exports.sh LIBRARY
set -euo pipefail
library=${1:?usage: check-exports.sh LIBRARY}
case "$library" in
  *.dll)
    exports=$(x86_64-w64-mingw32-objdump -p "$library" |
              awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^[ \t]*\[/{print $NF} t&&/^$/{t=0}')
    ;;
  *)
    exports=$(nm -D --defined-only "$library" | awk '{print $NF}')
    ;;
esac
name=$(basename "$library")
for symbol in SG_CreateHandle SG_DestroyHandle SG_CreateHeader SG_InputFrame SG_CreateTailer \
              SG_SetParam SG_GetParam SG_GetPacketCapacity SG_SetEncryptType SG_GetBackup \
              SG_GetVersion SG_SetLogSink initBundlexComponentLibrary \
              GetBundlexComponentLibraryVersion _ZN6Plinto15IFactoryUnknown4findEPKc \
              _ZN6Plinto12getLastErrorEv; do
  grep -qx "$symbol" <<<"$exports" || { echo "$name does not export $symbol"; exit 1; }
done
others=$(grep -v -e '^SG_' -e '^initBundlexComponentLibrary$' \
              -e '^GetBundlexComponentLibraryVersion$' -e '^_ZN6Plinto' -e '^_ZNK6Plinto' \
              <<<"$exports" || true)
if [ -n "$others" ]; then
  echo "$name exports more than the C and component interfaces:"; echo "$others"; exit 1
fi
echo "$name export table: $(grep -c '^SG_' <<<"$exports") SG_* names," \
     "$(grep -c -e '^_ZN6Plinto' -e '^_ZNK6Plinto' <<<"$exports") support names," \
     "2 component entry points"
