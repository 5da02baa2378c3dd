#include "media/rtsp_session.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <algorithm>

#include "delivery/host_channel.h"
#include "media/socket_helpers.h"
#include "platform/platform_time.h"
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

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `name` (lower case, with its colon) begins a line of `headers`,
// compared without case; npos when no line does.
size_t findHeader(std::string_view headers, std::string_view name) {
  size_t line = headers.find('\n');
  while (line != npos) {
    const size_t start = line + 1;
    if (headers.size() - start >= name.size()) {
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) same = lowerAscii(headers[start + i]) == name[i];
      if (same) return start;
    }
    line = headers.find('\n', start);
  }
  return npos;
}

// The value of header `name` (lower case, with its colon) up to its line
// end, leading blanks skipped; empty when absent.
std::string_view headerValue(std::string_view headers, std::string_view name) {
  const size_t at = findHeader(headers, name);
  if (at == npos) return std::string_view();
  size_t start = at + name.size();
  while (start < headers.size() && (headers[start] == ' ' || headers[start] == '\t')) ++start;
  size_t end = headers.find_first_of("\r\n", start);
  if (end == npos) end = headers.size();
  return headers.substr(start, end - start);
}

// The session time-out in the value of a Session header ("id;timeout=N"),
// bounded; the default when it names none or not a plain number.
uint32_t sessionTimeout(std::string_view value) {
  size_t at = 0;
  while ((at = value.find(';', at)) != npos) {
    ++at;
    while (at < value.size() && value[at] == ' ') ++at;
    static constexpr std::string_view key = "timeout=";
    if (value.size() - at < key.size()) break;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = lowerAscii(value[at + i]) == key[i];
    if (!same) continue;
    size_t digit = at + key.size();
    if (digit >= value.size() || value[digit] < '0' || value[digit] > '9') break;
    uint64_t seconds = 0;
    for (; digit < value.size() && value[digit] >= '0' && value[digit] <= '9'; ++digit) {
      seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(value[digit] - '0'),
                                   rtspSession::maximumTimeoutSeconds);
    }
    return static_cast<uint32_t>(std::max<uint64_t>(seconds, rtspSession::minimumTimeoutSeconds));
  }
  return rtspSession::defaultTimeoutSeconds;
}

// The texts that may begin an RTSP message: a response, or a request of a
// method a server sends or a client could.
const std::string_view messageStarts[] = {
    "RTSP/",    "OPTIONS ", "GET_PARAMETER ", "SET_PARAMETER ", "ANNOUNCE ", "REDIRECT ", "TEARDOWN ",
    "PLAY_NOTIFY ", "DESCRIBE ", "SETUP ", "PLAY ", "PAUSE ", "RECORD ",
};

std::string_view asText(const uint8_t* data, uint32_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace

rtspSession::rtspSession(const std::string& name)
    : name_(name) {
  transferPages_.allocate(transferBufferSize);
  transferBuffer_ = transferPages_.data();
}

bool rtspSession::open(const std::string& address, uint16_t port, uint32_t now) {
  lastConnectAttempt_ = now;
  connectMade_ = true;
  lastActivity_ = now;
  socket_ = openSocket(address.c_str(), port, true);
  return hasSocket();
}

void rtspSession::end(bool full) {
  if (full) {
    lastConnectAttempt_ = 0;
    lastActivity_ = 0;
    connectMade_ = false;
  }
  if (hasSocket()) {
    platform::closeSocket(socket_);
    socket_ = platform::INVALID_SOCKET;
  }
  if (receiving_) {
    sendLog(logTrace, "%s changing state to send request", name_.c_str());
    receiving_ = false;
  }
  if (receiveArea_ != nullptr) {
    // What the lent area holds is dropped with the session.
    receiveArea_ = nullptr;
    transferStart_ = 0;
    transferCount_ = 0;
  }
  if (transferStart_ + transferCount_ != 0) {
    std::memset(transferBuffer_, 0, transferStart_ + transferCount_);
    transferStart_ = 0;
    transferCount_ = 0;
  }
  requestLength_ = 0;
  describeDone_ = false;
  audioTrackDone_ = false;
  playDone_ = false;
  sessionId_.clear();
  loggedStatuses_.clear();
  digest_.forget();
  cseqShift_ = 0;
  lastCSeq_ = 0;
  timeoutSeconds_ = defaultTimeoutSeconds;
  lastKeepAlive_ = 0;
  keepAliveNow_ = false;
  keepAlive_.clear();
  keepAliveSent_ = 0;
  keepAliveCSeq_ = 0;
  keepAliveAnswerLogged_ = false;
}

bool rtspSession::connectDue(uint32_t now, uint64_t interval) const {
  return !connectMade_ || platform::intervalPassed(now, lastConnectAttempt_, interval);
}

int32_t rtspSession::fillSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                                 platform::socketSet* exceptSet) {
  if (!hasSocket()) return -1;
  if (receiving_) {
    platform::setAdd(*readSet, socket_);
    if (!keepAlive_.empty()) platform::setAdd(*writeSet, socket_);
  } else {
    platform::setAdd(*writeSet, socket_);
    platform::setAdd(*exceptSet, socket_);
  }
  return static_cast<int32_t>(socket_);
}

bool rtspSession::sendPass(const std::string& address, const std::string& credentials, bool withAudio,
                           uint32_t now) {
  if (playDone_) return sendKeepAlive();
  if (transferCount_ == 0) {
    const request formatted = formatRequest(address, credentials, withAudio);
    if (formatted == request::noneDue) return true;
    if (formatted == request::tooLong) return false;
  }
  sendLog(logTrace, "%s connected", name_.c_str());

  int sent = platform::sendSocket(socket_, transferBuffer_ + transferCount_, requestLength_ - transferCount_);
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
  std::memset(transferBuffer_, 0, requestLength_);
  transferCount_ = 0;
  return true;
}

// Formats the request that the session's progress calls for into the transfer
// buffer, unless none is due. A request that does not fit the buffer (a
// session id or address that long) is refused: logged and the buffer cleared.
rtspSession::request rtspSession::formatRequest(const std::string& address, const std::string& credentials, bool withAudio) {
  const std::string url = "rtsp://" + escapeUrlHost(address) + "/gnz_media/main";
  std::string text;
  if (!describeDone_) {
    text = requestText("DESCRIBE", url, 1, "Accept: application/sdp\r\n", false, credentials);
  } else if (sessionId_.empty()) {
    text = requestText("SETUP", url + "/track0", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", false,
                       credentials);
  } else if (withAudio && !audioTrackDone_) {
    text = requestText("SETUP", url + "/track1", 3, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n", true,
                       credentials);
  } else if (!playDone_) {
    text = requestText("PLAY", url, 4, "", true, credentials);
  } else {
    return request::noneDue;
  }
  if (text.size() >= transferBufferSize) {
    std::memset(transferBuffer_, 0, transferBufferSize);
    sendLog(logError, "%s request of %d bytes exceeds the transfer buffer", name_.c_str(),
            static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF)));
    return request::tooLong;
  }
  std::memcpy(transferBuffer_, text.data(), text.size());
  transferBuffer_[text.size()] = 0;
  requestLength_ = static_cast<uint32_t>(text.size());
  return request::formatted;
}

std::string rtspSession::requestText(const char* method, const std::string& url, uint32_t cseq,
                                     const char* headers, bool withSession, const std::string& credentials) {
  // Requests sent again for a challenge shift the stages' numbers, so that
  // every request of the connection has a CSeq above the one before.
  lastCSeq_ = std::max(cseq + cseqShift_, lastCSeq_ + 1);
  std::string text = std::string(method) + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(lastCSeq_) +
                     "\r\n" + headers;
  if (withSession) text.append("Session: ").append(sessionId_).append("\r\n");
  if (digest_.active()) {
    std::string user, password;
    splitBasicCredentials(credentials, user, password);
    text.append("Authorization: ").append(digest_.answer(method, url, user, password));
  } else {
    text.append("Authorization: Basic ").append(credentials);
  }
  text.append("\r\n\r\n");
  return text;
}

bool rtspSession::prepareKeepAlive(const std::string& address, const std::string& credentials, uint32_t now) {
  if (!hasSocket() || !playDone_ || !keepAlive_.empty()) return true;
  if (!keepAliveNow_ && !platform::intervalPassed(now, lastKeepAlive_, timeoutSeconds_ * 500u)) return true;
  keepAliveNow_ = false;
  lastKeepAlive_ = now;
  const std::string url = "rtsp://" + escapeUrlHost(address) + "/gnz_media/main";
  std::string text = requestText("OPTIONS", url, 0, "", true, credentials);
  if (text.size() >= transferBufferSize) {
    sendLog(logError, "%s request of %d bytes exceeds the transfer buffer", name_.c_str(),
            static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF)));
    return false;
  }
  keepAliveCSeq_ = lastCSeq_;
  keepAlive_ = std::move(text);
  keepAliveSent_ = 0;
  return true;
}

bool rtspSession::sendKeepAlive() {
  if (keepAlive_.empty()) return true;
  const int sent = platform::sendSocket(socket_, reinterpret_cast<const uint8_t*>(keepAlive_.data()) + keepAliveSent_,
                                        static_cast<uint32_t>(keepAlive_.size() - keepAliveSent_));
  if (sent < 0) {
    const int error = platform::lastSocketError();
    if (error == platform::WSAEWOULDBLOCK) return true;
    sendLog(logError, "%s send socket error %d", name_.c_str(), error);
    return false;
  }
  // The receive time-out keeps counting from the last byte received.
  keepAliveSent_ += static_cast<uint32_t>(sent);
  if (keepAliveSent_ >= keepAlive_.size()) {
    keepAlive_.clear();
    keepAliveSent_ = 0;
  }
  return true;
}

rtspSession::messageScan rtspSession::scanMessage(const uint8_t* data, uint32_t size, bool bufferFull) const {
  const std::string_view held = asText(data, size);
  bool known = false;
  for (std::string_view start : messageStarts) {
    if (held.size() < start.size()) {
      if (start.substr(0, held.size()) == held) return messageScan{messageKind::incomplete, 0};
    } else if (held.substr(0, start.size()) == start) {
      known = true;
      break;
    }
  }
  if (!known) return messageScan{messageKind::notMessage, 0};
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) {
    return messageScan{bufferFull ? messageKind::tooLong : messageKind::incomplete, 0};
  }
  const size_t bodyStart = headerEnd + 4;
  const std::string_view length = headerValue(held.substr(0, headerEnd), "content-length:");
  const uint32_t bodyLength = length.empty() ? 0 : contentLengthValue(length);
  if (bodyLength > transferCapacity - bodyStart) return messageScan{messageKind::tooLong, 0};
  if (held.size() - bodyStart < bodyLength) {
    return messageScan{bufferFull ? messageKind::tooLong : messageKind::incomplete, 0};
  }
  return messageScan{messageKind::whole, static_cast<uint32_t>(bodyStart + bodyLength)};
}

void rtspSession::takeMessage(const uint8_t* data, uint32_t length) {
  const std::string_view message = asText(data, length);
  statusLine status;
  // A request of the server is skipped unanswered.
  if (!readStatusLine(message, "RTSP", status)) return;
  const std::string_view headers = message.substr(0, message.find("\r\n\r\n"));
  // Only the answer to the last keep-alive counts for its login; a late one
  // or a stray CSeq is skipped, unless it is odd enough to name.
  const bool current = keepAliveCSeq_ != 0 && contentLengthValue(headerValue(headers, "cseq:")) == keepAliveCSeq_;
  if (current) keepAliveCSeq_ = 0;
  if (status.success()) {
    if (current) digest_.noteAccepted();
    return;
  }
  if (current && status.code == 401 && digest_.takeChallenge(headers) == digestLogin::verdict::answer) {
    keepAliveNow_ = true;
    return;
  }
// Some cameras answer keep-alives badly; the session goes on regardless.
  if (keepAliveAnswerLogged_) return;
  keepAliveAnswerLogged_ = true;
  sendLog(logTrouble, "%s keep-alive answered RTSP %d %s", name_.c_str(), status.code, status.reason.c_str());
}

void rtspSession::makeRoom(uint32_t wanted) {
  if (transferStart_ == 0 || transferCapacity - transferStart_ - transferCount_ >= wanted) return;
  uint8_t* buffer = receiveBuffer();
  std::memmove(buffer, buffer + transferStart_, transferCount_);
  transferStart_ = 0;
  buffer[transferCount_] = 0;
}

int rtspSession::receivePass() {
  // What the socket holds is not known: a quarter of the buffer behind the
  // held bytes is enough to receive into.
  makeRoom(transferBufferSize / 4);
  uint32_t room = transferCapacity - transferStart_ - transferCount_;
  // A full buffer reads as a closed peer: the response or frame held can
  // never complete.
  int received = room == 0 ? 0 : platform::recvSocket(socket_, receiveBuffer() + transferStart_ + transferCount_, room);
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
  makeRoom(size);
  uint32_t room = transferCapacity - transferStart_ - transferCount_;
  if (size > room) size = room;
  std::memcpy(receiveBuffer() + transferStart_ + transferCount_, data, size);
  return size;
}

void rtspSession::noteReceived(uint32_t bytes, uint32_t now) {
  transferCount_ += bytes;
  lastActivity_ = now;
  receiveBuffer()[transferStart_ + transferCount_] = 0;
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
  const std::string_view held(reinterpret_cast<const char*>(this->held()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return true;
  if (takeChallenge(held, headerEnd) != challengeStep::notChallenge) return true;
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
  const std::string_view held(reinterpret_cast<const char*>(this->held()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  if (takeChallenge(held, headerEnd) != challengeStep::notChallenge) return;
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
  timeoutSeconds_ = sessionTimeout(headers.substr(end, headers.find_first_of("\r\n", end) - end));
  transferCount_ = 0;
  receiving_ = false;
}

void rtspSession::takeAudioSetupResponse() {
  const std::string_view held(reinterpret_cast<const char*>(this->held()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  if (takeChallenge(held, headerEnd) != challengeStep::notChallenge) return;
  noteStatus(held, "SETUP");
  audioTrackDone_ = true;
  transferCount_ = 0;
  receiving_ = false;
}

// The PLAY response is dropped from the front of the buffer; interleaved
// frames that came with it stay and are parsed on the next receive pass.
void rtspSession::takePlayResponse() {
  const std::string_view held(reinterpret_cast<const char*>(this->held()), transferCount_);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  if (takeChallenge(held, headerEnd) != challengeStep::notChallenge) return;
  noteStatus(held, "PLAY");
  playDone_ = true;
  lastKeepAlive_ = lastActivity_;
  keepUnconsumed(static_cast<uint32_t>(headerEnd + 4));
}

rtspSession::challengeStep rtspSession::takeChallenge(std::string_view held, size_t headerEnd) {
  statusLine status;
  if (!readStatusLine(held, "RTSP", status)) return challengeStep::notChallenge;
  if (status.code != 401) {
    digest_.noteAccepted();
    return challengeStep::notChallenge;
  }
  const std::string_view headers = held.substr(0, headerEnd);
  digestChallenge offered;
  if (!readDigestChallenge(headers, offered)) return challengeStep::notChallenge;
  // The 401's body, if any, is read off before the request goes again.
  const size_t bodyStart = headerEnd + 4;
  const std::string_view length = headerValue(headers, "content-length:");
  const uint32_t bodyLength = length.empty() ? 0 : contentLengthValue(length);
  if (bodyLength > transferCapacity - bodyStart) return challengeStep::notChallenge;
  if (held.size() - bodyStart < bodyLength) return challengeStep::waiting;
  if (digest_.takeChallenge(headers) != digestLogin::verdict::answer) return challengeStep::notChallenge;
  cseqShift_ = lastCSeq_;
  std::memset(transferBuffer_, 0, transferCount_);
  transferCount_ = 0;
  receiving_ = false;
  return challengeStep::retry;
}

void rtspSession::noteStatus(std::string_view held, const char* requestName) {
  statusLine status;
  if (!readStatusLine(held, "RTSP", status) || status.success()) return;
  if (std::find(loggedStatuses_.begin(), loggedStatuses_.end(), status.code) != loggedStatuses_.end()) return;
  loggedStatuses_.push_back(status.code);
  sendLog(logTrouble, "%s answered %s with RTSP %d %s", name_.c_str(), requestName, status.code,
          status.reason.c_str());
}

void rtspSession::keepUnconsumed(uint32_t consumed) {
  if (consumed == 0) return;
  // The unfinished rest stays where it is: the next receive goes behind it,
  // and makeRoom moves it to the front only when the room there runs short.
  transferStart_ += consumed;
  transferCount_ -= consumed;
  if (transferCount_ == 0) transferStart_ = 0;
  receiveBuffer()[transferStart_ + transferCount_] = 0;
}

void rtspSession::lendArea(uint8_t* area) {
  if (area == nullptr || !playDone_ || receiveArea_ != nullptr) return;
  // Usually nothing is held between passes; an unfinished frame is short.
  if (transferCount_ != 0) {
    uint8_t* own = transferBuffer_;
    std::memcpy(area, own + transferStart_, transferCount_);
    std::memset(own, 0, transferStart_ + transferCount_);
  }
  area[transferCount_] = 0;
  transferStart_ = 0;
  receiveArea_ = area;
}

void rtspSession::settleHeld() {
  if (receiveArea_ == nullptr) return;
  if (transferCount_ != 0) {
    uint8_t* own = transferBuffer_;
    std::memcpy(own, receiveArea_ + transferStart_, transferCount_);
    own[transferCount_] = 0;
  }
  // With nothing held the own buffer's first byte is already the end mark.
  transferStart_ = 0;
  receiveArea_ = nullptr;
}

void rtspSession::TEST_assumeRequestSent() {
  if (receiving_) return;
  std::memset(transferBuffer_, 0, transferBufferSize);
  transferStart_ = 0;
  transferCount_ = 0;
  receiving_ = true;
}

void rtspSession::TEST_assumePlayed(const std::string& sessionId, bool withAudio) {
  describeDone_ = true;
  sessionId_ = sessionId;
  audioTrackDone_ = withAudio;
  playDone_ = true;
  receiving_ = true;
}
