#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace bxtest {
namespace {

// A socket bound to 127.0.0.1:port (0: any free one); -1 when the port is taken.
int BindLoopback(int type, uint16_t port, uint16_t* bound = nullptr) {
    const int s = ::socket(AF_INET, type, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t n = sizeof a;
    if (bound && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        *bound = ntohs(a.sin_port);
    return s;
}

// Whether /proc/net/<table> lists a local socket on `port` (in state `state`, "" for any).
bool Listed(const char* table, uint16_t port, const std::string& state) {
    for (const char* family : {"", "6"}) {
        std::ifstream f(std::string("/proc/net/") + table + family);
        std::string line;
        std::getline(f, line);  // header
        while (std::getline(f, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st;
            fields >> slot >> local >> remote >> st;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
                (state.empty() || st == state))
                return true;
        }
    }
    return false;
}

template <typename Ready>
bool Poll(int timeoutMs, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

namespace {

// A port P with P .. P + count - 1 free for sockets of `type` on 127.0.0.1 (P even when
// count > 1), or 0. Drawn below the ephemeral range: a port the kernel hands to any other
// socket (a sender's source port, another test's receiver bound to port 0) could take it
// between this check and the receiver's bind. Parallel tests draw apart by their process ids.
uint16_t DrawFreePorts(int type, int count) {
    uint32_t low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const uint32_t first = 10000, last = low > first + 64 ? low - 8 : 0;
    std::mt19937 draw(
        static_cast<uint32_t>(::getpid()) * 2654435761u ^
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        uint16_t port = 0;
        if (last) {
            port = static_cast<uint16_t>(first + draw() % (last - first));
        } else {  // no room below the ephemeral range: any free port
            const int probe = BindLoopback(type, 0, &port);
            if (probe < 0) return 0;
            ::close(probe);
        }
        if (count > 1) port &= 0xFFFE;
        if (port < 1024 || port > 65530) continue;
        int held[4];
        int ok = 0;
        for (; ok < count && ok < 4; ++ok)
            if ((held[ok] = BindLoopback(type, static_cast<uint16_t>(port + ok))) < 0) break;
        for (int i = 0; i < ok; ++i) ::close(held[i]);
        if (ok == count) return port;
    }
    return 0;
}

}  // namespace

uint16_t FreeUdpPorts() { return DrawFreePorts(SOCK_DGRAM, 4); }

uint16_t FreeTcpPort() { return DrawFreePorts(SOCK_STREAM, 1); }

bool WaitForUdpPort(uint16_t port, int timeoutMs) {
    return Poll(timeoutMs, [&] { return Listed("udp", port, ""); });
}

bool WaitForTcpListener(uint16_t port, int timeoutMs) {
    return Poll(timeoutMs, [&] { return Listed("tcp", port, "0A"); });
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    return Poll(timeoutMs, [&] {
        std::ifstream f(path, std::ios::binary | std::ios::ate);
        return f && f.tellg() > 0;
    });
}

namespace {
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

UdpCapture::UdpCapture(uint16_t port) {
    m_bound = true;
    for (int i = 0; i < 4; ++i) {
        m_sockets[i] = BindLoopback(SOCK_DGRAM, static_cast<uint16_t>(port + i));
        if (m_sockets[i] < 0) {
            m_bound = false;
            continue;
        }
        // A burst of a large picture must not overrun the socket while the thread copies.
        const int size = 8 << 20;
        ::setsockopt(m_sockets[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    m_lastMs = NowMs();
    if (m_bound) m_thread = std::thread([this] { Run(); });
}

UdpCapture::~UdpCapture() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (int s : m_sockets)
        if (s >= 0) ::close(s);
}

void UdpCapture::Run() {
    pollfd fds[4];
    for (int i = 0; i < 4; ++i) fds[i] = {m_sockets[i], POLLIN, 0};
    std::vector<uint8_t> buffer(65536);
    while (!m_stop) {
        if (::poll(fds, 4, 20) <= 0) continue;
        for (int i = 0; i < 4; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const ssize_t n = ::recv(m_sockets[i], buffer.data(), buffer.size(), 0);
            if (n < 0) continue;
            m_datagrams.push_back({i, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
            m_lastMs = NowMs();
        }
    }
}

const std::vector<UdpCapture::Datagram>& UdpCapture::Stop(int quietMs) {
    Poll(60000, [&] { return NowMs() - m_lastMs >= quietMs; });
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_datagrams;
}

}  // namespace bxtest
