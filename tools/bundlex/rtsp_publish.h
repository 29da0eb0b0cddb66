#pragma once
// Publishing to an RTSP server that records (RFC 2326 10.11, 10.4, 10.11): ANNOUNCE with the
// session description, SETUP of each stream with TCP interleaving, RECORD, then the units as
// interleaved frames on the same connection, and TEARDOWN at the end.
#include <cstdint>
#include <string>

#include "net.h"

namespace bundlex_cli {

class RtspPublisher {
public:
    /// Connects to host:port and sets up `streams` streams of `sdp` (whose media carry
    /// a=control:streamid=k) on interleaved channels 2k and 2k + 1.
    bool Start(const std::string& host, uint16_t port, const std::string& sdp, int streams,
               std::string& error);
    /// An interleaved frame as the packager built it ('$', channel, length, packet).
    bool Send(const uint8_t* data, size_t n) { return m_socket.Send(data, n); }
    /// Ends the session.
    void Stop();

private:
    bool Request(const std::string& method, const std::string& url, const std::string& headers,
                 const std::string& body, std::string& error);

    NetSocket m_socket;
    std::string m_url;
    std::string m_session;
    int m_cseq = 0;
};

}  // namespace bundlex_cli
