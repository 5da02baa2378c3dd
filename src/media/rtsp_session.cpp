#include "media/rtsp_session.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "delivery/host_channel.h"
#include "media/socket_helpers.h"
#include "support/host_text.h"
#include "support/status_line.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// Bytes the transfer buffer can hold: one always stays free for a NUL.
constexpr uint32_t transferCapacity = rtspSession::transferBufferSize - 1;

// An unsigned decimal number as a 32-bit strtoul reads it: white space, an
// optional sign, the digits; a minus sign negates modulo 2^32 (so "-5" is a
// length no buffer holds), and a number past 2^32 - 1 gives 2^32 - 1.
uint32_t contentLengthValue(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

bool isSessionDelimiter(char c) { return c == ';' || c == '\r' || c == '\n'; }

}  // namespace

rtspSession::rtspSession(const std::string& name)
    : name_(name), transferBuffer_(new uint8_t[transferBufferSize]()) {}

bool rtspSession::open(const std::string& address, uint16_t port, uint32_t now) {
  lastConnectAttempt_ = now;
  lastActivity_ = now;
  socket_ = openSocket(address.c_str(), port, true);
  return hasSocket();
}

void rtspSession::end(bool full) {
  if (full) {
    lastConnectAttempt_ = 0;
    lastActivity_ = 0;
  }
  if (hasSocket()) {
    platform::closeSocket(socket_);
    socket_ = platform::INVALID_SOCKET;
  }
  if (receiving_) {
    sendLog(logTrace, "%s changing state to send request", name_.c_str());
    receiving_ = false;
  }
  if (transferCount_ != 0) {
    std::memset(transferBuffer_.get(), 0, transferCount_);
    transferCount_ = 0;
  }
  requestLength_ = 0;
  describeDone_ = false;
  audioTrackDone_ = false;
  playDone_ = false;
  sessionId_.clear();
  refusalLogged_ = false;
}

int32_t rtspSession::fillSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                                 platform::socketSet* exceptSet) {
  if (!hasSocket()) return -1;
  if (receiving_) {
    platform::setAdd(*readSet, socket_);
  } else {
    platform::setAdd(*writeSet, socket_);
    platform::setAdd(*exceptSet, socket_);
  }
  return static_cast<int32_t>(socket_);
}

bool rtspSession::sendPass(const std::string& address, const std::string& credentials, bool withAudio,
                           uint32_t now) {
  if (transferCount_ == 0) {
    const request formatted = formatRequest(address, credentials, withAudio);
    if (formatted == request::noneDue) return true;
    if (formatted == request::tooLong) return false;
  }
  sendLog(logTrace, "%s connected", name_.c_str());

  int sent = platform::sendSocket(socket_, transferBuffer_.get() + transferCount_, requestLength_ - transferCount_);
  if (sent < 0) {
    int error = platform::lastSocketError();
    if (error == platform::WSAEWOULDBLOCK) return true;  // the rest goes on a later pass
    sendLog(logError, "%s send socket error %d", name_.c_str(), error);
    return false;
  }
  lastActivity_ = now;
  transferCount_ += static_cast<uint32_t>(sent);
  if (transferCount_ < requestLength_) return true;

  sendLog(logTrace, "%s changing state to receiving", name_.c_str());
  receiving_ = true;
  std::memset(transferBuffer_.get(), 0, requestLength_);
  transferCount_ = 0;
  return true;
}

// Formats the request that the session's progress calls for into the transfer
// buffer, unless none is due. A request that does not fit the buffer (a
// session id or address that long) is refused: logged and the buffer cleared.
rtspSession::request rtspSession::formatRequest(const std::string& address, const std::string& credentials, bool withAudio) {
  char* text = reinterpret_cast<char*>(transferBuffer_.get());
  const std::string host = escapeUrlHost(address);
  const char* url = host.c_str();
  const char* basic = credentials.c_str();
  int length;
  if (!describeDone_) {
    length = std::snprintf(text, transferBufferSize,
                           "DESCRIBE rtsp://%s/gnz_media/main RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
                           "Authorization: Basic %s\r\n\r\n",
                           url, basic);
  } else if (sessionId_.empty()) {
    length = std::snprintf(text, transferBufferSize,
                           "SETUP rtsp://%s/gnz_media/main/track0 RTSP/1.0\r\nCSeq: 2\r\n"
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nAuthorization: Basic %s\r\n\r\n",
                           url, basic);
  } else if (withAudio && !audioTrackDone_) {
    length = std::snprintf(text, transferBufferSize,
                           "SETUP rtsp://%s/gnz_media/main/track1 RTSP/1.0\r\nCSeq: 3\r\n"
                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: %s\r\n"
                           "Authorization: Basic %s\r\n\r\n",
                           url, sessionId_.c_str(), basic);
  } else if (!playDone_) {
    length = std::snprintf(text, transferBufferSize,
                           "PLAY rtsp://%s/gnz_media/main RTSP/1.0\r\nCSeq: 4\r\nSession: %s\r\n"
                           "Authorization: Basic %s\r\n\r\n",
                           url, sessionId_.c_str(), basic);
  } else {
    return request::noneDue;
  }
  if (length < 0 || static_cast<uint32_t>(length) >= transferBufferSize) {
    std::memset(transferBuffer_.get(), 0, transferBufferSize);
    sendLog(logError, "%s request of %d bytes exceeds the transfer buffer", name_.c_str(), length);
    return request::tooLong;
  }
  requestLength_ = static_cast<uint32_t>(length);
  return request::formatted;
}

int rtspSession::receivePass() {
  uint32_t room = transferCapacity - transferCount_;
  // A full buffer reads as a closed peer: the response or frame held can
  // never complete.
  int received = room == 0 ? 0 : platform::recvSocket(socket_, transferBuffer_.get() + transferCount_, room);
  if (received < 0) {
    int error = platform::lastSocketError();
    if (error == platform::WSAEWOULDBLOCK) return 0;
    sendLog(logError, "%s receive socket error %d", name_.c_str(), error);
    return -1;
  }
  if (received == 0) {
    sendLog(logError, "%s socket closed by peer", name_.c_str());
    return -1;
  }
  return received;
}

uint32_t rtspSession::hold(const uint8_t* data, uint32_t size) {
  uint32_t room = transferCapacity - transferCount_;
  if (size > room) size = room;
  std::memcpy(transferBuffer_.get() + transferCount_, data, size);
  return size;
}

void rtspSession::noteReceived(uint32_t bytes, uint32_t now) {
  transferCount_ += bytes;
  lastActivity_ = now;
  transferBuffer_[transferCount_] = 0;
}

rtspSession::stage rtspSession::progress(bool withAudio) const {
  if (!describeDone_) return stage::describe;
  if (sessionId_.empty()) return stage::videoSetup;
  if (withAudio && !audioTrackDone_) return stage::audioSetup;
  if (!playDone_) return stage::play;
  return stage::interleaved;
}

bool rtspSession::takeDescribeResponse(const char*& parameterSets, uint32_t& parameterSetsLength) {
  parameterSets = nullptr;
  parameterSetsLength = 0;
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer_.get()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return true;
  noteStatus(held, "DESCRIBE");
  const size_t field = held.substr(0, headerEnd).find("Content-Length: ");
  if (field == npos) return true;  // waits; the receive time-out ends a response without one
  const uint32_t bodyLength = contentLengthValue(held.substr(field + 16, headerEnd - field - 16));
  const size_t bodyStart = headerEnd + 4;
  if (bodyLength > transferCapacity - bodyStart) {
    // The body could never be held whole: end the session now rather than
    // wait for the buffer to fill or the time-out.
    sendLog(logTrouble, "%s content length %u exceeds the transfer buffer", name_.c_str(), bodyLength);
    return false;
  }
  if (held.size() - bodyStart < bodyLength) return true;

  // The whole held text is searched, as a camera's Content-Length may not
  // cover the line that carries the parameter sets.
  const size_t sprop = held.find("sprop-parameter-sets=");
  if (sprop != npos) {
    std::string_view value = held.substr(sprop + 21);
    // The value ends with its line, or at the next fmtp parameter: neither
    // ";" nor a line break is a Base64 digit.
    value = value.substr(0, value.find_first_of(";\r\n"));
    parameterSets = value.data();
    parameterSetsLength = static_cast<uint32_t>(value.size());
  }
  describeDone_ = true;
  transferCount_ = 0;
  receiving_ = false;
  return true;
}

void rtspSession::takeVideoSetupResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer_.get()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  noteStatus(held, "SETUP");
  const std::string_view headers = held.substr(0, headerEnd);
  const size_t field = headers.find("Session: ");
  if (field == npos) return;  // waits; the receive time-out ends it

  // The first token after the header name: delimiters before it are skipped,
  // and ";timeout=..." after it is dropped.
  size_t start = field + 9;
  while (start < headers.size() && isSessionDelimiter(headers[start])) ++start;
  size_t end = start;
  while (end < headers.size() && !isSessionDelimiter(headers[end]) && headers[end] != '\0') ++end;
  if (end == start) return;

  sessionId_.assign(headers.data() + start, end - start);
  transferCount_ = 0;
  receiving_ = false;
}

void rtspSession::takeAudioSetupResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer_.get()), transferCount_);
  if (held.find("\r\n\r\n") == npos) return;
  noteStatus(held, "SETUP");
  audioTrackDone_ = true;
  transferCount_ = 0;
  receiving_ = false;
}

// The PLAY response is dropped from the front of the buffer; interleaved
// frames that came with it stay and are parsed on the next receive pass.
void rtspSession::takePlayResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer_.get()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  noteStatus(held, "PLAY");
  playDone_ = true;
  keepUnconsumed(static_cast<uint32_t>(headerEnd + 4));
}

void rtspSession::noteStatus(std::string_view held, const char* requestName) {
  statusLine status;
  if (refusalLogged_ || !readStatusLine(held, "RTSP", status) || status.success()) return;
  refusalLogged_ = true;
  sendLog(logTrouble, "%s answered %s with RTSP %d %s", name_.c_str(), requestName, status.code,
          status.reason.c_str());
}

void rtspSession::keepUnconsumed(uint32_t consumed) {
  if (consumed == 0) return;
  uint8_t* buffer = transferBuffer_.get();
  std::memmove(buffer, buffer + consumed, transferCount_ - consumed);
  transferCount_ -= consumed;
  buffer[transferCount_] = 0;
}

void rtspSession::assumeRequestSent() {
  if (receiving_) return;
  std::memset(transferBuffer_.get(), 0, transferBufferSize);
  transferCount_ = 0;
  receiving_ = true;
}

void rtspSession::assumePlayed(const std::string& sessionId, bool withAudio) {
  describeDone_ = true;
  sessionId_ = sessionId;
  audioTrackDone_ = withAudio;
  playDone_ = true;
  receiving_ = true;
}
