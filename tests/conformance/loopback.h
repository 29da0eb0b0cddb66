#pragma once
// Running a sender and a receiver side by side on the loopback interface (127.0.0.1 only):
// free ports, commands in the background, and waiting until a receiver listens.
#include <cstdint>
#include <string>
#include <thread>

#include "common/tools.h"

namespace bxtest {

/// An even UDP port P with P .. P + 3 free on 127.0.0.1 (RTP and RTCP of two flows), or 0.
uint16_t FreeUdpPorts();
/// A free TCP port on 127.0.0.1, or 0.
uint16_t FreeTcpPort();
/// Waits until some socket is bound to the UDP port (or listens on the TCP port); false after
/// `timeoutMs`.
bool WaitForUdpPort(uint16_t port, int timeoutMs);
bool WaitForTcpListener(uint16_t port, int timeoutMs);
/// Waits until the file exists and is not empty.
bool WaitForFile(const std::string& path, int timeoutMs);

/// A shell command running on its own thread; Wait() gives its result.
class Background {
public:
    explicit Background(std::string command)
        : m_thread([this, command] { m_result = Run(command); }) {}
    ~Background() {
        if (m_thread.joinable()) m_thread.join();
    }
    const CommandResult& Wait() {
        if (m_thread.joinable()) m_thread.join();
        return m_result;
    }

private:
    CommandResult m_result{-1, {}, {}};
    std::thread m_thread;
};

}  // namespace bxtest
