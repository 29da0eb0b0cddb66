#include "recover.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/byte_writer.h"

namespace bundlex_cli {
namespace {

using Orvane::Bundlex::FourCC;
using Orvane::Bundlex::get_be32;
using Orvane::Bundlex::get_be64;

struct BoxHead {
    uint64_t size;
    uint32_t header;  // 8, or 16 with a 64-bit size
    uint32_t type;    // FourCC value
};

// The header of the box at `at`, if one fits before `end`.
bool ReadHead(std::fstream& f, uint64_t at, uint64_t end, BoxHead& h) {
    if (at + 8 > end) return false;
    uint8_t b[16];
    f.seekg(static_cast<std::streamoff>(at));
    if (!f.read(reinterpret_cast<char*>(b), 8)) return false;
    h.size = get_be32(b);
    h.header = 8;
    h.type = get_be32(b + 4);
    if (h.size == 1) {
        if (at + 16 > end || !f.read(reinterpret_cast<char*>(b + 8), 8)) return false;
        h.size = get_be64(b + 8);
        h.header = 16;
    }
    return true;
}

// Whether the boxes from `at` on chain exactly up to `end`: then every mdat already carries
// its size (the no-seek form) and nothing needs patching.
bool ChainsTo(std::fstream& f, uint64_t at, uint64_t end) {
    BoxHead h;
    while (at < end) {
        if (!ReadHead(f, at, end, h) || h.size < h.header || h.size > end - at) return false;
        at += h.size;
    }
    return at == end;
}

}  // namespace

bool WriteBackupFile(const std::string& path, const SGOutputInfo& backup, std::string& error) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        uint8_t position[8];
        Orvane::Bundlex::put_be64(position, backup.file_offset64);
        out.write(reinterpret_cast<const char*>(position), 8);
        out.write(reinterpret_cast<const char*>(backup.data), backup.data_size);
        if (!out) {
            error = "cannot write " + temp;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = "cannot replace " + path + ": " + ec.message();
        return false;
    }
    return true;
}

int Recover(const std::string& file, const std::string& backup) {
    std::ifstream in(backup, std::ios::binary);
    const std::vector<uint8_t> side((std::istreambuf_iterator<char>(in)), {});
    if (side.size() < 16 || get_be32(side.data() + 8) != side.size() - 8 ||
        get_be32(side.data() + 12) != FourCC("moov")) {
        std::fprintf(stderr, "bundlex: %s is not a backup index\n", backup.c_str());
        return 1;
    }
    const uint64_t position = get_be64(side.data());

    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    std::error_code ec;
    const uint64_t size = f ? std::filesystem::file_size(file, ec) : 0;
    if (!f || ec) {
        std::fprintf(stderr, "bundlex: cannot open %s\n", file.c_str());
        return 1;
    }
    if (size < position) {
        std::fprintf(stderr,
                     "bundlex: %s holds %llu bytes, less than the %llu the backup indexes\n",
                     file.c_str(), (unsigned long long)size, (unsigned long long)position);
        return 1;
    }
    // ftyp, free, then the media data: find the first mdat.
    uint64_t at = 0;
    BoxHead h{};
    bool found = false;
    while (ReadHead(f, at, position, h)) {
        if (h.type == FourCC("mdat")) {
            found = true;
            break;
        }
        if (h.size < h.header || h.size > position - at) break;
        at += h.size;
    }
    if (!found) {
        std::fprintf(stderr, "bundlex: %s has no media data box before the backup's position\n",
                     file.c_str());
        return 1;
    }
    if (!ChainsTo(f, at, position)) {
        // One media data box runs up to where the index goes.
        const uint64_t mdatSize = position - at;
        uint8_t b[8];
        f.clear();
        if (h.header == 16) {
            Orvane::Bundlex::put_be64(b, mdatSize);
            f.seekp(static_cast<std::streamoff>(at + 8));
            f.write(reinterpret_cast<const char*>(b), 8);
        } else {
            if (mdatSize > UINT32_MAX) {
                std::fprintf(stderr, "bundlex: media data of %s is too long for a 32-bit size\n",
                             file.c_str());
                return 1;
            }
            Orvane::Bundlex::put_be32(b, static_cast<uint32_t>(mdatSize));
            f.seekp(static_cast<std::streamoff>(at));
            f.write(reinterpret_cast<const char*>(b), 4);
        }
    }
    f.clear();
    f.seekp(static_cast<std::streamoff>(position));
    f.write(reinterpret_cast<const char*>(side.data() + 8),
            static_cast<std::streamsize>(side.size() - 8));
    f.close();
    if (!f) {
        std::fprintf(stderr, "bundlex: writing %s failed\n", file.c_str());
        return 1;
    }
    // Whatever was written after the backup was taken is not indexed: cut it off.
    std::filesystem::resize_file(file, position + side.size() - 8, ec);
    if (ec) {
        std::fprintf(stderr, "bundlex: cannot cut %s: %s\n", file.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("%s: recovered, %llu bytes of media with an index of %llu bytes\n", file.c_str(),
                (unsigned long long)position, (unsigned long long)(side.size() - 8));
    return 0;
}

}  // namespace bundlex_cli
