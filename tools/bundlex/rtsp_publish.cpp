/*
 * Speaks the client side of RTSP over one TCP connection, one request and its answer at a time.
 * Start connects and runs the opening requests through Request, which numbers each one, waits for
 * the answer and keeps the session id the server gives, so that later requests carry it. Once
 * Start has returned true the connection is free for media frames, until Stop.
 */
#include "rtsp_publish.h"

#include <cstdlib>

namespace bundlex_cli {
namespace {

// The value of a header line in an RTSP response, or "".
std::string Header(const std::string& response, const std::string& name) {
    // The search begins at the first line end, so the status line is skipped, and the name must
    // stand at the start of a line. From "Session: 12;timeout=60" the result is "12;timeout=60".
    size_t at = 0;
    while ((at = response.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (response.compare(at, name.size() + 1, name + ":") != 0) continue;
        size_t begin = at + name.size() + 1;
        while (begin < response.size() && response[begin] == ' ') ++begin;
        return response.substr(begin, response.find("\r\n", begin) - begin);
    }
    return "";
}

}  // namespace

bool RtspPublisher::Request(const std::string& method, const std::string& url,
                            const std::string& headers, const std::string& body,
                            std::string& error) {
    std::string request = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_cseq) +
                          "\r\nUser-Agent: bundlex\r\n" + headers;
    if (!m_session.empty()) request += "Session: " + m_session + "\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!m_socket.Send(request)) {
        error = method + " could not be sent";
        return false;
    }
    std::string response;
    uint8_t buf[2048];
    size_t end;
    while ((end = response.find("\r\n\r\n")) == std::string::npos) {
        const long n = m_socket.Receive(buf, sizeof buf, 5000);
        if (n <= 0) {
            error = "no answer to " + method;
            return false;
        }
        response.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        // Bounds the buffer when no blank line comes.
        if (response.size() > 65536) {
            error = "answer to " + method + " too long";
            return false;
        }
    }
    // A body, should the server send one, is read and ignored.
    const size_t body_length =
        std::strtoul(Header(response, "Content-Length").c_str(), nullptr, 10);
    // The 4 is the blank line's "\r\n\r\n": with `end` at 100 and a body of 20 bytes, reading goes
    // on until 124 bytes are there. A body cut short is no error, as the status line decides.
    while (response.size() < end + 4 + body_length) {
        const long n = m_socket.Receive(buf, sizeof buf, 5000);
        if (n <= 0) break;
        response.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
    if (response.compare(0, 12, "RTSP/1.0 200") != 0) {
        error = method + " refused: " + response.substr(0, response.find("\r\n"));
        return false;
    }
    // Parameters after ';' are cut off, since requests send back the bare id; an answer without
    // the header leaves the known id in place.
    const std::string session = Header(response, "Session");
    if (!session.empty()) m_session = session.substr(0, session.find(';'));
    return true;
}

bool RtspPublisher::Start(const std::string& host, uint16_t port, const std::string& sdp,
                          int streams, std::string& error) {
    if (!m_socket.ConnectTcp(host, port, error)) return false;
    m_url = "rtsp://" + host + ":" + std::to_string(port) + "/bundlex";
    if (!Request("ANNOUNCE", m_url, "Content-Type: application/sdp\r\n", sdp, error)) return false;
    // The second stream, k = 1, asks for channels 2-3.
    for (int k = 0; k < streams; ++k) {
        const std::string transport =
            "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * k) + "-" +
            std::to_string(2 * k + 1) + ";mode=record\r\n";
        if (!Request("SETUP", m_url + "/streamid=" + std::to_string(k), transport, "", error))
            return false;
    }
    return Request("RECORD", m_url, "Range: npt=0.000-\r\n", "", error);
}

void RtspPublisher::Stop() {
    std::string error;
    if (m_socket.open()) Request("TEARDOWN", m_url, "", "", error);
    m_socket.Close();
}

}  // namespace bundlex_cli
