// CBitReader against a bit-by-bit model: the first byte sets the buffer length, the rest of the
// input is split into the buffer and a list of operations.
#include <algorithm>
#include <vector>

#include "es/bit_reader.h"
#include "fuzz_target.h"

namespace {

// Reference reader, most significant bit first. It keeps a reference to the bytes, so the buffer
// must outlive it, and `at` may run past the end.
struct Model {
    const std::vector<uint8_t>& b;
    uint64_t at = 0;
    // Bits past the end read as 1, so a run of zeros stops at the end of the buffer at the latest.
    uint32_t Bit(uint64_t i) const { return i / 8 >= b.size() ? 1 : (b[i / 8] >> (7 - i % 8)) & 1; }
    uint32_t Show(uint32_t n) const {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k) v = v << 1 | Bit(at + k);
        return v;
    }
    // ue(v) by the definition; false for 32 or more leading zeros.
    bool UE(uint32_t* value) {
        uint32_t zeros = 0;
        while (Bit(at + zeros) == 0) {
            // The 32nd zero ends the attempt: those 32 bits are consumed and `value` stays
            // untouched.
            if (++zeros == 32) {
                at += 32;
                return false;
            }
        }
        at += zeros + 1;
        // Bits 00101 give zeros = 2 and suffix 01, so the value is 4 - 1 + 1 = 4 and five bits are
        // consumed.
        const uint32_t suffix = zeros ? Show(zeros) : 0;
        at += zeros;
        *value = static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + suffix);
        return true;
    }
};

}  // namespace

BX_FUZZ_TARGET(bit_reader) {
    if (size < 1) return 0;
    // When the input is shorter than the first byte asks, the buffer takes it all and no
    // operations remain.
    const size_t length = std::min<size_t>(data[0], size - 1);
    const std::vector<uint8_t> buffer(data + 1, data + 1 + length);
    const uint8_t* ops = data + 1 + length;
    const size_t opCount = size - 1 - length;

    Orvane::Bundlex::CBitReader br;
    br.Init(buffer.empty() ? nullptr : buffer.data(), static_cast<uint32_t>(buffer.size()));
    Model m{buffer};
    // Once an Exp-Golomb code fails, this stays false for the rest of the run.
    bool valid = true;
    for (size_t i = 0; i < opCount; ++i) {
        // Byte 0x47 has top bits 2 and low bits 7, so it shows 8 bits; n spans 1 to 32.
        const uint32_t n = 1 + (ops[i] & 31);
        switch (ops[i] >> 5) {
            case 0:
            case 1:
                BX_FUZZ_CHECK(uint32_t(br.ReadBits(n)) == m.Show(n));
                m.at += n;
                break;
            case 2:
                BX_FUZZ_CHECK(br.ShowBits(n) == m.Show(n));
                break;
            case 3:
                br.SkipBits(n * 37);
                m.at += n * 37;
                break;
            case 4: {
                uint32_t v = 0;
                const bool ok = m.UE(&v);
                valid = valid && ok;
                const uint32_t got = uint32_t(br.ReadUE());
                // After a failed code the value is not compared, but position and validity still
                // are, below.
                BX_FUZZ_CHECK(!ok || got == v);
                break;
            }
            case 5: {
                uint32_t k = 0;
                const bool ok = m.UE(&k);
                valid = valid && ok;
                // Odd k is positive, even k negative: 3 gives 2, 4 gives -2.
                const int64_t expected = !ok       ? 0
                                         : (k & 1) ? int64_t((uint64_t(k) + 1) / 2)
                                                   : -int64_t((uint64_t(k) + 1) / 2);
                BX_FUZZ_CHECK(br.ReadSE() == expected);
                break;
            }
            case 6:
                br.AlignToByte();
                // Position 9 moves to 16; 16 stays.
                m.at = (m.at + 7) / 8 * 8;
                break;
            default:
                BX_FUZZ_CHECK(br.ReadBit() == int32_t(m.Bit(m.at)));
                m.at += 1;
                break;
        }
        BX_FUZZ_CHECK(br.BitsConsumed() == m.at);
        BX_FUZZ_CHECK(br.IsValid() == valid);
    }
    return 0;
}
