#pragma once
// Walking a command's arguments: option values, numbers, and the input options every command
// that reads elementary streams shares.
#include <cstdint>
#include <string>

#include "sources.h"

namespace bundlex_cli {

bool ParseNumber(const char* text, uint32_t& out);

class ArgReader {
public:
    ArgReader(int argc, char** argv) : m_argc(argc), m_argv(argv) {}
    /// Moves to the next argument; false at the end.
    bool Next() { return ++m_at < m_argc; }
    const std::string arg() const { return m_argv[m_at]; }
    char* raw() const { return m_argv[m_at]; }
    /// Takes the value after the option; false (with a message) when there is none.
    bool Value(const char*& out);
    bool Value(std::string& out);
    /// Takes a decimal value after the option.
    bool Number(uint32_t& out);
    /// Handles --video, --vcodec, --fps, --audio, --acodec, --rate, --channels. `handled`
    /// says whether the argument was one of them; the result whether it was well-formed.
    bool Input(InputSpec& video, InputSpec& audio, bool& handled);

private:
    int m_argc;
    char** m_argv;
    int m_at = -1;
};

/// The checks every such command makes once its options are read: an input at least, and a
/// codec for each. False with a message.
bool CheckInputs(const InputSpec& video, const InputSpec& audio);

}  // namespace bundlex_cli
