// The client side of camsim's wire protocols, for tests: blocking loopback
// sockets where every wait has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim_test {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr Millis kWait{3000};  // longest any single read in a test waits

// Connects to 127.0.0.1:port. Returns the socket, or -1 with errno set.
int connectLoopback(uint16_t port);

// The exact request text of the plug-in's control client.
std::string cgiRequestText(const std::string& command, const std::string& base64Credentials);

// Sends `text` on a new connection and reads until the peer closes.
// `closed` tells whether EOF came before the deadline.
std::string exchangeUntilClose(uint16_t port, const std::string& text, bool* closed = nullptr,
                               Millis deadline = kWait);

// key=value lines after the first blank line of a CGI reply.
std::vector<std::pair<std::string, std::string>> replyPairs(const std::string& reply);
std::string replyValue(const std::string& reply, const std::string& key);

struct RtpPacket {
  uint8_t channel = 0;
  bool marker = false;
  bool extension = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint8_t> extensionData;  // the elements, after profile and length
  uint16_t extensionProfile = 0;
  std::vector<uint8_t> payload;
};

// One RTSP connection, read the way the plug-in reads it: a response text up
// to its blank line and Content-Length body, then interleaved frames.
class RtspWire {
 public:
  explicit RtspWire(uint16_t port);
  ~RtspWire();
  RtspWire(const RtspWire&) = delete;
  RtspWire& operator=(const RtspWire&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::string& text);
  // The next response; empty when none completes before the deadline.
  std::string response(Millis deadline = kWait);

  enum class Next { Packet, BadMagic, Closed, Timeout };
  // The next interleaved frame. Closed reports EOF; `heldAtClose` then holds
  // the number of bytes of an incomplete frame left over.
  Next packet(RtpPacket& out, Millis deadline = kWait);
  size_t heldAtClose() const { return buffer_.size(); }
  // Bytes that arrive within `window` (for "nothing is sent" checks).
  size_t bytesWithin(Millis window);
  size_t reads() const { return reads_; }
  size_t bytesRead() const { return bytesRead_; }

 private:
  bool fill(Clock::time_point until);  // one recv; false on EOF or timeout
  int fd_ = -1;
  bool eof_ = false;
  size_t reads_ = 0;
  size_t bytesRead_ = 0;
  std::string buffer_;
};

// The four request texts of the plug-in's media session.
std::string describeText(const std::string& url, const std::string& credentials);
std::string setupVideoText(const std::string& url, const std::string& credentials);
std::string setupAudioText(const std::string& url, const std::string& session, const std::string& credentials);
std::string playText(const std::string& url, const std::string& session, const std::string& credentials);

// The session id of a SETUP response: the token after "Session: " up to ';' or CR.
std::string sessionOf(const std::string& response);

// Runs DESCRIBE, SETUP track0, optionally SETUP track1, and PLAY on `wire`;
// returns false (with a message) when a response is missing.
bool playSession(RtspWire& wire, const std::string& credentials, bool audio,
                 std::string* error = nullptr);

// Joins FU-A packets of channel 0 into NAL units the way the plug-in does, and
// checks them on the way: contiguous sequence numbers, S bit on the first
// fragment, E bit and marker together on the last, one timestamp per unit.
struct AccessUnit {
  std::vector<uint8_t> nal;  // rebuilt header byte, then the payloads
  uint32_t timestamp = 0;
  size_t packets = 0;
};

class FuaAssembler {
 public:
  // Adds one video packet. Returns false and sets `problem` on a broken rule.
  bool add(const RtpPacket& p, std::string& problem);
  std::vector<AccessUnit> units;  // completed, in order

 private:
  bool haveSequence_ = false;
  uint16_t nextSequence_ = 0;
  AccessUnit current_;
};

}  // namespace camsim_test
