#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what the repository's .clang-format makes
# of it, and lists those files. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# The style is pinned to clang-format 14: other versions break some lines differently.
tool=clang-format-14
command -v "$tool" >/dev/null || {
  echo "check-format: $tool is not installed (scripts/install-deps.sh test)" >&2
  exit 1
}
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = --fix ]; then
  "$tool" -i "${files[@]}"
  exit 0
fi
# One run over every file; each misformatted place is reported as "FILE:LINE:COL: error: ...".
if ! report=$("$tool" --dry-run --Werror "${files[@]}" 2>&1); then
  bad=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u || true)
  if [ -n "$bad" ]; then
    echo "check-format: not formatted with .clang-format (scripts/check-format.sh --fix):" >&2
    sed 's/^/  /' <<<"$bad" >&2
  else
    echo "check-format: $tool failed:" >&2
    echo "$report" >&2
  fi
  exit 1
fi
echo "format check passed (${#files[@]} files)"
