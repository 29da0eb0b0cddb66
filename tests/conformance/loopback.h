#pragma once
// Running a sender and a receiver side by side on the loopback interface (127.0.0.1 only):
// free ports, commands in the background, and waiting until a receiver listens.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

/// Receives every datagram sent to 127.0.0.1 ports P .. P + 3 (RTP and RTCP of two flows) on
/// its own thread, in order of arrival, until Stop().
class UdpCapture {
public:
    struct Datagram {
        int port;  ///< 0 .. 3: offset from P
        std::vector<uint8_t> bytes;
    };
    /// Binds the four ports; bound() is false when one is taken.
    explicit UdpCapture(uint16_t port);
    ~UdpCapture();
    UdpCapture(const UdpCapture&) = delete;
    UdpCapture& operator=(const UdpCapture&) = delete;
    bool bound() const { return m_bound; }
    /// Ends the capture once nothing has arrived for `quietMs`; what arrived.
    const std::vector<Datagram>& Stop(int quietMs);

private:
    void Run();
    int m_sockets[4] = {-1, -1, -1, -1};
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_lastMs{0};
    std::vector<Datagram> m_datagrams;
    std::thread m_thread;
};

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
