#pragma once
// The little networking the program needs: a connected UDP or TCP socket to one address, and
// a steady clock to pace by. Sockets are the platform's (BSD sockets, or Winsock on Windows).
#include <cstddef>
#include <cstdint>
#include <string>

namespace bundlex_cli {

class NetSocket {
public:
    NetSocket() = default;
    ~NetSocket() { Close(); }
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    /// A UDP socket that sends to host:port only. False with `error` set when it cannot.
    bool OpenUdp(const std::string& host, uint16_t port, std::string& error);
    /// A TCP connection to host:port.
    bool ConnectTcp(const std::string& host, uint16_t port, std::string& error);
    /// Sends all n bytes (one datagram for UDP). False when the socket refuses them.
    bool Send(const uint8_t* data, size_t n);
    bool Send(const std::string& s) {
        return Send(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    /// Reads what is there, waiting at most timeoutMs; 0 on timeout or a closed peer, -1 on
    /// an error.
    long Receive(uint8_t* data, size_t n, int timeoutMs);
    void Close();
    bool open() const { return m_socket != kNone; }

private:
    bool Open(const std::string& host, uint16_t port, bool tcp, std::string& error);
    static constexpr intptr_t kNone = -1;
    intptr_t m_socket = kNone;
};

/// Splits HOST:PORT; false when it is not that form.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);
/// Microseconds of a steady clock.
int64_t SteadyMicros();
/// Sleeps until the steady clock reads `micros` (returns at once when it is past).
void SleepUntil(int64_t micros);

}  // namespace bundlex_cli
