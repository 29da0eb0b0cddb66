/*
 * Opens one connected socket, UDP or TCP, and sends and receives over it, hiding the differences
 * between Winsock and BSD sockets behind a few small helpers. Opening resolves the host and tries
 * its addresses in turn until one connects; the socket is then kept as an integer, with one value
 * reserved for "none". Sending and receiving use that socket and need a successful open first.
 * Separate functions split a host and port and pace the caller by a steady clock.
 */
#include "net.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace bundlex_cli {
namespace {

#if defined(_WIN32)
using Native = SOCKET;
Native ToNative(intptr_t s) { return static_cast<Native>(s); }
void CloseNative(intptr_t s) { closesocket(ToNative(s)); }
bool StartSockets() {
    // Winsock needs starting before any other call. The static runs this once per process and
    // keeps the result, so a failure is remembered too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
// Returns a positive number when there is something to read, 0 on timeout and a negative one on
// error. A negative timeout waits without limit.
int PollOne(intptr_t s, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = ToNative(s);
    p.events = POLLIN;
    return WSAPoll(&p, 1, timeoutMs);
}
#else
using Native = int;
Native ToNative(intptr_t s) { return static_cast<Native>(s); }
void CloseNative(intptr_t s) { ::close(ToNative(s)); }
bool StartSockets() { return true; }
int PollOne(intptr_t s, int timeoutMs) {
    pollfd p{};
    p.fd = ToNative(s);
    p.events = POLLIN;
    return ::poll(&p, 1, timeoutMs);
}
#endif

}  // namespace

bool NetSocket::Open(const std::string& host, uint16_t port, bool tcp, std::string& error) {
    // Drops an earlier socket, so that m_socket still being kNone after the loop means no address
    // worked.
    Close();
    if (!StartSockets()) {
        error = "the system's sockets cannot be started";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        error = "cannot resolve " + host;
        return false;
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        const Native s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
#if defined(_WIN32)
        if (s == INVALID_SOCKET) continue;
#else
        if (s < 0) continue;
#endif
        // A connected socket sends to this one address and nowhere else.
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            m_socket = static_cast<intptr_t>(s);
            break;
        }
        CloseNative(static_cast<intptr_t>(s));
    }
    freeaddrinfo(list);
    if (m_socket == kNone) {
        error = std::string("cannot ") + (tcp ? "connect to " : "send to ") + host + ":" + service;
        return false;
    }
    return true;
}

bool NetSocket::OpenUdp(const std::string& host, uint16_t port, std::string& error) {
    return Open(host, port, false, error);
}

bool NetSocket::ConnectTcp(const std::string& host, uint16_t port, std::string& error) {
    return Open(host, port, true, error);
}

bool NetSocket::Send(const uint8_t* data, size_t n) {
    // TCP may take only part of the data, so the loop goes on with the rest.
    while (n > 0) {
        const auto sent =
            ::send(ToNative(m_socket), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

long NetSocket::Receive(uint8_t* data, size_t n, int timeoutMs) {
    const int ready = PollOne(m_socket, timeoutMs);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    const auto got =
        ::recv(ToNative(m_socket), reinterpret_cast<char*>(data), static_cast<int>(n), 0);
    return got < 0 ? -1 : static_cast<long>(got);
}

void NetSocket::Close() {
    // Makes a second Close, such as the destructor's, do nothing.
    if (m_socket == kNone) return;
    CloseNative(m_socket);
    m_socket = kNone;
}

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    // The last colon splits, as a bracketed IPv6 host has colons of its own. The host is stored
    // before the port is checked, so it may change even on false.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + colon + 1, &end, 10);
    // Text after the digits fails: "80x" stops at the x.
    if (*end || v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepUntil(int64_t micros) {
    const int64_t now = SteadyMicros();
    if (micros > now) std::this_thread::sleep_for(std::chrono::microseconds(micros - now));
}

}  // namespace bundlex_cli
