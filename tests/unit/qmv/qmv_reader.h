#pragma once
// A small QMV reader for the tests: walks a concatenation of QMV frames and checks every
// structural rule a reader relies on (magic, header sum, both lengths, tail, each extension
// record's layout), verifies the data checksum by its method with code of its own, and
// decrypts the encrypted span so the caller can compare the frame with its input.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "crypto/aes.h"

namespace qmvtest {

struct Record {
    uint8_t tag;
    std::vector<uint8_t> bytes;  // the whole record, tag included
};

struct Frame {
    uint8_t code = 0, sub = 0;
    uint32_t sequence = 0, total = 0, packedTime = 0;
    uint16_t timestamp = 0;
    uint8_t extLength = 0;
    std::vector<Record> records;
    std::vector<uint8_t> stored;  // the data bytes as they are in the stream
    std::vector<uint8_t> plain;   // the same with the encrypted span decrypted
    bool encrypted = false;
    uint32_t encryptedBytes = 0;  // whole blocks that were decrypted

    const Record* Find(uint8_t tag) const {
        for (const Record& r : records)
            if (r.tag == tag) return &r;
        return nullptr;
    }
    std::vector<uint8_t> Tags() const {
        std::vector<uint8_t> t;
        for (const Record& r : records) t.push_back(r.tag);
        return t;
    }
};

struct Stream {
    std::vector<Frame> frames;
    std::string error;  // empty when every frame passed every check
};

namespace detail {

inline uint32_t Le16(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// The checksums, written independently of the library: byte-wise CRC-32 (reflected
// 0xEDB88320), and the word sums as sums of bytes weighted by their place in the word.
inline uint32_t Crc32(const std::vector<uint8_t>& d) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : d) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return d.empty() ? 0 : ~c;
}
inline uint32_t WordSum(const std::vector<uint8_t>& d) {
    uint32_t s = 0;
    for (size_t i = 0; i < d.size(); ++i) s += uint32_t(d[i]) << (8 * (i % 4));
    return s;
}
inline uint32_t WordXor(const std::vector<uint8_t>& d) {
    uint32_t x = 0;
    for (size_t i = 0; i < d.size(); ++i) x ^= uint32_t(d[i]) << (8 * (i % 4));
    return x;
}

// Length of a record from its tag (and, for the block list and the custom record, its own
// bytes); 0 for an unknown tag.
inline size_t RecordLength(const uint8_t* p, size_t left) {
    switch (p[0]) {
        case 0x80:
        case 0x81:
        case 0x83:
        case 0x8B:
        case 0x94:
        case 0x96:
            return 4;
        case 0x82:
        case 0x88:
        case 0x8C:
        case 0x92:
        case 0x95:
            return 8;
        case 0x91:
            return 16;
        case 0x99:
            return left < 3 ? 0 : 8 + 16 * size_t(p[1]) * p[2];
        case 0xB1:
            return left < 2 ? 0 : p[1];
        default:
            return 0;
    }
}

// Bytes of a record that the format leaves zero.
inline bool ZeroBytesOk(const Record& r) {
    const auto& b = r.bytes;
    auto zero = [&b](std::initializer_list<size_t> at) {
        for (size_t i : at)
            if (b[i] != 0) return false;
        return true;
    };
    switch (r.tag) {
        case 0x82:
            return zero({2, 3});
        case 0x81:
            return zero({1});
        case 0x8C:
            return b[1] == 8 && zero({6, 7});
        case 0x88:
            return zero({5, 6});
        case 0x91:
            return b[8] == 0x9A && zero({1, 2, 4, 5, 6, 7});
        case 0x95:
            return zero({6, 7});
        case 0x99:
            return zero({7});
        case 0x8B:
            return zero({2, 3});
        case 0x92:
            return zero({1, 6, 7});
        case 0x96:
        case 0x94:
            return zero({3});
        case 0xB1:
            for (size_t i = 2; i < b.size(); ++i)
                if (b[i]) return false;
            return b.size() >= 3;
        default:
            return true;
    }
}

}  // namespace detail

/// Reads every frame of `bytes`. `key` decrypts spans (an encrypted frame without a key is an
/// error). Reading stops at the first fault, which `error` describes.
inline Stream ReadQmv(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& key = {}) {
    using namespace detail;
    Stream s;
    Orvane::Bundlex::CAes aes;
    const bool haveKey = !key.empty() && aes.SetKey(key.data(), uint32_t(key.size()));
    size_t at = 0;
    auto fail = [&s, &at](const std::string& why) {
        s.error = "frame " + std::to_string(s.frames.size()) + " at byte " + std::to_string(at) +
                  ": " + why;
        return s;
    };
    while (at < bytes.size()) {
        if (bytes.size() - at < 32) return fail("shorter than header and tail");
        const uint8_t* h = bytes.data() + at;
        if (std::string(h, h + 4) != "ZUDA") return fail("no ZUDA magic");
        if (h[6] != 1 || h[7] != 0) return fail("fixed bytes 6-7 are not 1, 0");
        uint32_t sum = 0;
        for (int i = 0; i < 23; ++i) sum += h[i];
        if (uint8_t(sum) != h[23]) return fail("header checksum");
        Frame f;
        f.code = h[4];
        f.sub = h[5];
        f.sequence = Le32(h + 8);
        f.total = Le32(h + 12);
        f.packedTime = Le32(h + 16);
        f.timestamp = uint16_t(Le16(h + 20));
        f.extLength = h[22];
        if (f.total < 32u + f.extLength) return fail("total length below header + ext + tail");
        if (f.total > bytes.size() - at) return fail("total length runs past the stream");
        const uint8_t* t = h + f.total - 8;
        if (std::string(t, t + 4) != "zuda") return fail("no zuda tail");
        if (Le32(t + 4) != f.total) return fail("tail length differs from header length");

        const uint8_t* e = h + 24;
        size_t pos = 0;
        while (pos < f.extLength) {
            const size_t len = RecordLength(e + pos, f.extLength - pos);
            if (len == 0) return fail("unknown extension record " + std::to_string(e[pos]));
            if (len > f.extLength - pos) return fail("extension record overruns the area");
            Record r{e[pos], std::vector<uint8_t>(e + pos, e + pos + len)};
            if (!ZeroBytesOk(r)) return fail("reserved bytes of record " + std::to_string(r.tag));
            f.records.push_back(std::move(r));
            pos += len;
        }
        const uint8_t* d = e + f.extLength;
        f.stored.assign(d, t);
        f.plain = f.stored;

        if (const Record* enc = f.Find(0x95)) {
            if (!haveKey) return fail("encrypted frame and no key");
            if (enc->bytes[1] != 0) return fail("unknown encryption method");
            const size_t off = Le16(&enc->bytes[2]);
            const size_t len = Le16(&enc->bytes[4]);
            if (off >= f.stored.size()) return fail("encrypted span starts past the data");
            const size_t span = std::min(len, f.stored.size() - off);
            uint32_t out = uint32_t(span);
            if (span < 16) return fail("0x95 describes less than one block");
            if (!aes.Decrypt(&f.stored[off], uint32_t(span), &f.plain[off], &out))
                return fail("decryption refused");
            f.encrypted = true;
            f.encryptedBytes = out;
        }
        if (const Record* c = f.Find(0x88)) {
            const uint32_t stated = Le32(&c->bytes[1]);
            const uint8_t method = c->bytes[7];
            const uint32_t expect = method == 0   ? WordSum(f.plain)
                                    : method == 1 ? WordXor(f.plain)
                                    : method == 2 ? Crc32(f.plain)
                                                  : 0;
            if (stated != expect) return fail("data checksum by method " + std::to_string(method));
        }
        s.frames.push_back(std::move(f));
        at += s.frames.back().total;
    }
    return s;
}

}  // namespace qmvtest
