/*
 * Client helpers for the simulated cameras, all over loopback TCP. They build request texts in the
 * exact forms the strict fleet accepts and run one-shot HTTP exchanges read until the server
 * closes. They also split key=value reply bodies. RtspWire buffers everything received on one
 * connection, so RTSP responses and '$'-framed interleaved RTP packets are taken from the front of
 * the same stream in arrival order. FuaAssembler rebuilds NAL units from FU-A fragments, refusing
 * any break in sequence, S/E bits, marker or timestamp.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace camsim_test {

namespace {

// Clamped at zero so a passed deadline makes poll return at once; a negative timeout would make
// poll wait without limit.
int msLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<Millis>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Retries on EINTR with the remaining time recomputed. Any set revents, including hang-up or
// error, counts as readable, and recv then reports the close.
bool waitReadable(int fd, Clock::time_point until) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, msLeft(until));
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Loops over partial sends. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. On failure it
// stops silently, so callers see the problem only as a missing or short reply.
void sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

int connectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is saved across close so the caller still sees why connect failed.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The command is inserted unescaped, so callers must pass values already in the client's
// percent-escaped form.
std::string cgiRequestText(const std::string& command, const std::string& credentials) {
  return "GET http://127.0.0.1/cgi-bin/action.fcgi?gnz_api=" + command +
         " HTTP/1.0\r\nAuthorization: Basic " + credentials + "\r\n\r\n";
}

// Returns an empty string if connect fails. closed becomes true only when recv reports end of
// stream or an error. If the deadline passes first, it stays false and whatever arrived is
// returned.
std::string exchangeUntilClose(uint16_t port, const std::string& text, bool* closed, Millis deadline) {
  if (closed) *closed = false;
  int fd = connectLoopback(port);
  if (fd < 0) return {};
  sendAll(fd, text);
  std::string got;
  auto until = Clock::now() + deadline;
  char buf[4096];
  while (waitReadable(fd, until)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// Reads only the body after the first blank line, split at CRLF; a last line without CRLF runs to
// the end. Each line splits at its first '=', so "a=b=c" gives ("a", "b=c"), and lines without '='
// are dropped.
std::vector<std::pair<std::string, std::string>> replyPairs(const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = reply.find("\r\n\r\n");
  if (pos == std::string::npos) return pairs;
  pos += 4;
  while (pos < reply.size()) {
    size_t end = reply.find("\r\n", pos);
    if (end == std::string::npos) end = reply.size();
    std::string line = reply.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    pos = end + 2;
  }
  return pairs;
}

// The first matching key wins. "<absent>" tells a missing key apart from an empty value.
std::string replyValue(const std::string& reply, const std::string& key) {
  for (auto& [k, v] : replyPairs(reply))
    if (k == key) return v;
  return "<absent>";
}

RtspWire::RtspWire(uint16_t port) : fd_(connectLoopback(port)) {}

RtspWire::~RtspWire() {
  if (fd_ >= 0) ::close(fd_);
}

void RtspWire::send(const std::string& text) {
  if (fd_ >= 0) sendAll(fd_, text);
}

// Appends the result of one recv of up to 64 KiB. eof_ is sticky: after a close or recv error,
// every later call returns false without polling.
bool RtspWire::fill(Clock::time_point until) {
  if (fd_ < 0 || eof_ || !waitReadable(fd_, until)) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  ++reads_;
  bytesRead_ += static_cast<size_t>(n);
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

// A response runs through the blank line plus a Content-Length body. Only "Content-Length: " in
// that exact case, found before the blank line, counts. For "...Content-Length: 5\r\n\r\nhello"
// the response ends 4 + 5 bytes past the blank line's start. Bytes past it, such as RTP frames,
// stay buffered. On timeout or close an empty string is returned and partial data is kept.
std::string RtspWire::response(Millis deadline) {
  auto until = Clock::now() + deadline;
  for (;;) {
    size_t end = buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      size_t cl = buffer_.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) length = std::stoul(buffer_.substr(cl + 16));
      if (buffer_.size() >= end + 4 + length) {
        std::string r = buffer_.substr(0, end + 4 + length);
        buffer_.erase(0, end + 4 + length);
        return r;
      }
    }
    if (!fill(until)) return {};
  }
}

// Frame layout: '$', a channel byte, a big-endian 16-bit length, then that many RTP bytes.
// BadMagic leaves the buffer untouched so response() can read the text there. Frames under 12
// bytes give only the channel. An extension longer than the frame leaves both extension data and
// payload empty, but the frame is still consumed.
RtspWire::Next RtspWire::packet(RtpPacket& out, Millis deadline) {
  auto until = Clock::now() + deadline;
  for (;;) {
    if (!buffer_.empty() && buffer_[0] != '$') return Next::BadMagic;
    if (buffer_.size() >= 4) {
      size_t len = (static_cast<uint8_t>(buffer_[2]) << 8) | static_cast<uint8_t>(buffer_[3]);
      if (buffer_.size() >= 4 + len) {
        const auto* p = reinterpret_cast<const uint8_t*>(buffer_.data());
        out = RtpPacket();
        out.channel = p[1];
        const uint8_t* rtp = p + 4;
        if (len >= 12) {
          out.extension = rtp[0] & 0x10;
          out.marker = rtp[1] & 0x80;
          out.payloadType = rtp[1] & 0x7F;
          out.sequence = static_cast<uint16_t>((rtp[2] << 8) | rtp[3]);
          out.timestamp = (uint32_t(rtp[4]) << 24) | (rtp[5] << 16) | (rtp[6] << 8) | rtp[7];
          out.ssrc = (uint32_t(rtp[8]) << 24) | (rtp[9] << 16) | (rtp[10] << 8) | rtp[11];
          size_t offset = 12;
          if (out.extension && len >= 16) {
            out.extensionProfile = static_cast<uint16_t>((rtp[12] << 8) | rtp[13]);
            size_t words = (rtp[14] << 8) | rtp[15];
            offset = 16 + 4 * words;
            if (offset <= len) out.extensionData.assign(rtp + 16, rtp + offset);
          }
          if (offset <= len) out.payload.assign(rtp + offset, rtp + len);
        }
        buffer_.erase(0, 4 + len);
        return Next::Packet;
      }
    }
    // eof_ tells a closed connection from a deadline that passed with a partial frame.
    if (!fill(until)) return eof_ ? Next::Closed : Next::Timeout;
  }
}

// Returns how many bytes arrived within the window. They stay buffered for later response or
// packet calls.
size_t RtspWire::bytesWithin(Millis window) {
  size_t before = buffer_.size();
  auto until = Clock::now() + window;
  while (fill(until)) {
  }
  return buffer_.size() - before;
}

std::string describeText(const std::string& url, const std::string& credentials) {
  return "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nAuthorization: Basic " +
         credentials + "\r\n\r\n";
}

// Fixed CSeq 2 and interleaved channels 0-1. No Session header, since SETUP track0 is what creates
// it.
std::string setupVideoText(const std::string& url, const std::string& credentials) {
  return "SETUP " + url +
         "/track0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
         "Authorization: Basic " + credentials + "\r\n\r\n";
}

// CSeq 3 with channels 2-3, reusing the session from the video SETUP.
std::string setupAudioText(const std::string& url, const std::string& session,
                           const std::string& credentials) {
  return "SETUP " + url +
         "/track1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: " +
         session + "\r\nAuthorization: Basic " + credentials + "\r\n\r\n";
}

std::string playText(const std::string& url, const std::string& session, const std::string& credentials) {
  return "PLAY " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + session + "\r\nAuthorization: Basic " +
         credentials + "\r\n\r\n";
}

// The value runs from the first "Session: " to ';' or the line end, so "abc;timeout=60" yields
// "abc". Without a terminator it runs to the end of the text.
std::string sessionOf(const std::string& response) {
  size_t at = response.find("Session: ");
  if (at == std::string::npos) return {};
  at += 9;
  size_t end = response.find_first_of(";\r\n", at);
  return response.substr(at, end - at);
}

// Checks only that each step got a non-empty response, not its status code. Sends follow the
// client's order, so CSeq runs 1 to 4 with audio or 1, 2, 4 without.
bool playSession(RtspWire& wire, const std::string& credentials, bool audio, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  const std::string url = "rtsp://127.0.0.1/gnz_media/main";
  wire.send(describeText(url, credentials));
  if (wire.response().empty()) return fail("no DESCRIBE response");
  wire.send(setupVideoText(url, credentials));
  std::string setup = wire.response();
  std::string session = sessionOf(setup);
  if (session.empty()) return fail("no session from SETUP");
  if (audio) {
    wire.send(setupAudioText(url, session, credentials));
    if (wire.response().empty()) return fail("no SETUP track1 response");
  }
  wire.send(playText(url, session, credentials));
  if (wire.response().empty()) return fail("no PLAY response");
  return true;
}

// Checks run in order. The sequence comes first, and the expected next number is updated even when
// a later check fails. It wraps from 65535 to 0 through the uint16_t cast. The S bit must be set
// exactly when no unit is in progress, and E must equal the RTP marker. On a start, the NAL header
// joins the indicator's 0x60 bits with the FU type. For indicator 0x7C and FU header 0x85 that
// gives 0x65. A failure leaves the partial unit in current_.
bool FuaAssembler::add(const RtpPacket& p, std::string& problem) {
  if (haveSequence_ && p.sequence != nextSequence_) {
    problem = "sequence " + std::to_string(p.sequence) + " expected " + std::to_string(nextSequence_);
    return false;
  }
  haveSequence_ = true;
  nextSequence_ = static_cast<uint16_t>(p.sequence + 1);
  if (p.payload.size() < 2 || (p.payload[0] & 0x1F) != 28) {
    problem = "not an FU-A packet";
    return false;
  }
  const uint8_t fu = p.payload[1];
  const bool start = fu & 0x80;
  const bool end = fu & 0x40;
  if (start != current_.nal.empty()) {
    problem = start ? "S bit inside an access unit" : "first fragment without S bit";
    return false;
  }
  if (end != p.marker) {
    problem = "E bit and marker differ";
    return false;
  }
  if (start) {
    current_.nal.push_back(static_cast<uint8_t>((p.payload[0] & 0x60) | (fu & 0x1F)));
    current_.timestamp = p.timestamp;
  } else if (p.timestamp != current_.timestamp) {
    problem = "timestamp changes inside an access unit";
    return false;
  }
  current_.nal.insert(current_.nal.end(), p.payload.begin() + 2, p.payload.end());
  ++current_.packets;
  if (end) {
    // A finished unit is moved into units and current_ reset, so the next fragment must carry S
    // again.
    units.push_back(std::move(current_));
    current_ = AccessUnit();
  }
  return true;
}

}  // namespace camsim_test
