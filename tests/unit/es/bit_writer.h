#pragma once
// Builds test bitstreams: MSB-first bits, Exp-Golomb codes, and NAL units with emulation
// prevention bytes inserted (ITU-T H.264 / H.265 7.4.1 / 7.4.2).
#include <cstdint>
#include <vector>

namespace bxtest {

class BitWriter {
public:
    void Bits(uint64_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) Bit((value >> i) & 1);
    }
    void Bit(unsigned b) {
        if (m_used == 0) m_bytes.push_back(0);
        if (b) m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_used);
        m_used = (m_used + 1) % 8;
    }
    void UE(uint64_t v) {
        const uint64_t code = v + 1;
        unsigned n = 0;
        while ((code >> n) > 1) ++n;
        Bits(0, n);
        Bits(code, n + 1);
    }
    void SE(int64_t v) { UE(v > 0 ? 2 * uint64_t(v) - 1 : 2 * uint64_t(-v)); }
    /// rbsp_trailing_bits(): a 1 bit, then zeros to the byte boundary.
    void Trailing() {
        Bit(1);
        while (m_used != 0) Bit(0);
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    unsigned m_used = 0;  // bits used of the last byte
};

/// A four-byte start code, the NAL header bytes, then the RBSP with emulation prevention.
inline std::vector<uint8_t> AnnexBNal(const std::vector<uint8_t>& header,
                                      const std::vector<uint8_t>& rbsp) {
    // Built at its final length before the first byte goes in: GCC 12 at -O3 otherwise warns
    // (-Warray-bounds) about the growth of a vector that starts from a 4-byte literal.
    std::vector<uint8_t> out;
    out.reserve(4 + header.size() + rbsp.size() + rbsp.size() / 2);
    out.resize(4, 0);
    out[3] = 1;
    out.insert(out.end(), header.begin(), header.end());
    unsigned zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace bxtest
