// Runs every file of fuzz/corpus/<target>/ through its fuzz target.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace bxfuzz {
namespace {
// Built on the first call, so a Registrar constructed during static initialisation of another
// source file finds the map ready, whatever the order.
std::map<std::string, Entry>& Targets() {
    static std::map<std::string, Entry> targets;
    return targets;
}
}  // namespace

// A second registration under the same name replaces the first.
Registrar::Registrar(const char* name, Entry entry) { Targets()[name] = entry; }

}  // namespace bxfuzz

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " CORPUS_DIR\n";
        return 2;
    }
    int files = 0;
    for (const auto& [name, entry] : bxfuzz::Targets()) {
        const fs::path dir = fs::path(argv[1]) / name;
        if (!fs::is_directory(dir)) {
            std::cerr << "no corpus for fuzz target " << name << " in " << dir << "\n";
            return 1;
        }
        int count = 0;
        // Subdirectories are not entered, and the order of the files is unspecified.
        for (const auto& item : fs::directory_iterator(dir)) {
            if (!item.is_regular_file()) continue;
            std::ifstream in(item.path(), std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
            // An empty file arrives as size 0, possibly with a null pointer. No result is looked
            // at, so a failing target must end the process itself.
            entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
        std::cout << name << ": " << count << " inputs\n";
        files += count;
    }
    std::cout << "replayed " << files << " inputs of " << bxfuzz::Targets().size() << " targets\n";
    // One empty corpus directory passes; only a total of zero inputs fails.
    return files > 0 ? 0 : 1;
}
