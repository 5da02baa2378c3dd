#include "media/pixelpro_camera.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "delivery/event_reports.h"
#include "delivery/host_channel.h"
#include "platform/platform_time.h"
#include "plugin/plugin_instance.h"
#include "support/base64.h"
#include "support/host_text.h"
#include "support/socket_helpers.h"

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr uint8_t startCode[4] = {0, 0, 0, 1};

// Bytes the transfer buffer can hold: one always stays free for a NUL.
constexpr uint32_t transferCapacity = pixelproCamera::transferBufferSize - 1;
// Each sprop-parameter-sets item is decoded into this many bytes; an item of
// more than 340 characters therefore decodes to nothing.
constexpr size_t parameterSetCapacity = 256;

// Frame flags.
constexpr uint8_t motionFlag = 128;
constexpr uint8_t recordFlag = 64;
// Format flags of the frame records.
constexpr uint32_t videoFormatFlags = 64;
constexpr uint32_t audioFormatFlags = 128;

// NAL unit types that the assembler tells apart.
constexpr uint8_t nalIdrSlice = 5;
constexpr uint8_t nalSequenceParameterSet = 7;
constexpr uint8_t nalStapA = 24;
constexpr uint8_t nalFuA = 28;

constexpr uint32_t rtpHeaderSize = 12;

uint32_t be16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }
uint32_t be32(const uint8_t* at) { return be16(at) << 16 | be16(at + 2); }

// An unsigned decimal number as a 32-bit strtoul reads it: white space, an
// optional sign, the digits; a minus sign negates modulo 2^32 (so "-5" is a
// length no buffer holds), and a number past 2^32 - 1 gives 2^32 - 1.
uint32_t decimalValue(std::string_view text) {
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

// Event reports carry the system clock's seconds at the moment they are sent
// (frames carry the time taken once per receive pass).
int64_t currentUnixSeconds() { return pt::currentDatetime(true) / 1000 - pt::unixEpochSeconds; }

}  // namespace

pixelproCamera::pixelproCamera(uint32_t deviceNumber)
    : deviceNumber(deviceNumber), transferBuffer(new uint8_t[transferBufferSize]()), typeWord(instance().typeWord()) {
  digPtz.reset(new TiXmlElement("DigPTZ"));
  TiXmlElement presets("Presets");
  presets.SetAttribute("MaxPresets", 16);
  digPtz->InsertEndChild(presets);

  schedule.reset(new TiXmlElement("Schedule"));
  TiXmlElement entry("Entry");
  entry.SetAttribute("FirstHour", 0);
  entry.SetAttribute("LastHour", 167);
  entry.SetAttribute("Record", 1);
  schedule->InsertEndChild(entry);
}

pixelproCamera::~pixelproCamera() { resetStream(false); }

// --- Session ---

bool pixelproCamera::connectStream(const std::string& address, uint32_t now) {
  if (hasSocket()) resetStream(false);
  lastConnectAttempt = now;
  lastActivity = now;
  socket = openSocket(address.c_str(), rtspPort, true);
  return hasSocket();
}

int32_t pixelproCamera::fillStreamSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                                          platform::socketSet* exceptSet) {
  if (!hasSocket()) return -1;
  if (receiving) {
    platform::setAdd(*readSet, socket);
  } else {
    platform::setAdd(*writeSet, socket);
    platform::setAdd(*exceptSet, socket);
  }
  return static_cast<int32_t>(socket);
}

void pixelproCamera::serviceStream(platform::socketSet* readSet, platform::socketSet* writeSet,
                                   platform::socketSet* exceptSet, const std::string& address,
                                   const std::string& credentials) {
  const uint32_t now = platform::tickMs();
  // Each step looks at the socket afresh: an earlier step may have closed it.
  if (hasSocket() && platform::setContains(*readSet, socket)) receivePass(now);
  if (hasSocket() && platform::setContains(*writeSet, socket)) sendPass(address, credentials, now);
  if (hasSocket() && platform::setContains(*exceptSet, socket)) {
    sendLog(logTrouble, "%s connect error %d", name.c_str(), socketError(socket));
    resetStream(false);
  }
  if (hasSocket() && receiving && now - lastActivity >= receiveTimeoutMs) {
    sendLog(logTrouble, "%s timeout receiving", name.c_str());
    // A session that delivered video reconnects at once; one that never got
    // that far waits for the device's connection interval.
    resetStream(streaming);
  }
}

void pixelproCamera::resetStream(bool full) {
  repeatsLogged = 0;  // the next session logs its repeated problems afresh
  if (full) {
    motionState = -1;
    lastConnectAttempt = 0;
    lastActivity = 0;
  }
  if (hasSocket()) {
    platform::closeSocket(socket);
    socket = platform::INVALID_SOCKET;
  }
  if (receiving) {
    sendLog(logTrace, "%s changing state to send request", name.c_str());
    receiving = false;
  }
  if (transferCount != 0) {
    std::memset(transferBuffer.get(), 0, transferCount);
    transferCount = 0;
  }
  requestLength = 0;
  if (streaming) {
    streaming = false;
    reportChannelConnection(deviceNumber, 0, false, currentUnixSeconds(), 0);
  }
  describeDone = false;
  audioTrackDone = false;
  playDone = false;
  sessionId.clear();
  ssrc = 0;
  expectedSequence = 0;
  parameterSets.clear();
  // The 2 MiB assembly area is given back between sessions; sendPass
  // allocates it again, zeroed, when the next session starts.
  frameBuffer.release();
  frameLength = 0;
}

void pixelproCamera::sendPass(const std::string& address, const std::string& credentials, uint32_t now) {
  // Fresh zeroed pages: of the 2 MiB only what the largest access unit
  // writes ever becomes resident, and nothing is cleared by hand.
  if (frameBuffer.empty()) frameBuffer.allocate(frameBufferSize);
  if (transferCount == 0 && !formatRequest(address, credentials)) return;
  sendLog(logTrace, "%s connected", name.c_str());

  int sent = platform::sendSocket(socket, transferBuffer.get() + transferCount, requestLength - transferCount);
  if (sent < 0) {
    int error = platform::lastSocketError();
    if (error == platform::WSAEWOULDBLOCK) return;  // the rest goes on a later pass
    sendLog(logError, "%s send socket error %d", name.c_str(), error);
    resetStream(false);
    return;
  }
  lastActivity = now;
  transferCount += static_cast<uint32_t>(sent);
  if (transferCount < requestLength) return;

  sendLog(logTrace, "%s changing state to receiving", name.c_str());
  receiving = true;
  std::memset(transferBuffer.get(), 0, requestLength);
  transferCount = 0;
}

// Formats the request that the session's progress calls for into the transfer
// buffer. False when none is due, or when the request does not fit the buffer
// (a session id or address that long is refused and the session ended).
bool pixelproCamera::formatRequest(const std::string& address, const std::string& credentials) {
  char* text = reinterpret_cast<char*>(transferBuffer.get());
  const std::string host = escapeUrlHost(address);
  const char* url = host.c_str();
  const char* basic = credentials.c_str();
  int length;
  if (!describeDone) {
    length = std::snprintf(text, transferBufferSize,
                           "DESCRIBE rtsp://%s/gnz_media/main RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n"
                           "Authorization: Basic %s\r\n\r\n",
                           url, basic);
  } else if (sessionId.empty()) {
    length = std::snprintf(text, transferBufferSize,
                           "SETUP rtsp://%s/gnz_media/main/track0 RTSP/1.0\r\nCSeq: 2\r\n"
                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nAuthorization: Basic %s\r\n\r\n",
                           url, basic);
  } else if (audioEnabled && !audioTrackDone) {
    length = std::snprintf(text, transferBufferSize,
                           "SETUP rtsp://%s/gnz_media/main/track1 RTSP/1.0\r\nCSeq: 3\r\n"
                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: %s\r\n"
                           "Authorization: Basic %s\r\n\r\n",
                           url, sessionId.c_str(), basic);
  } else if (!playDone) {
    length = std::snprintf(text, transferBufferSize,
                           "PLAY rtsp://%s/gnz_media/main RTSP/1.0\r\nCSeq: 4\r\nSession: %s\r\n"
                           "Authorization: Basic %s\r\n\r\n",
                           url, sessionId.c_str(), basic);
  } else {
    return false;
  }
  if (length < 0 || static_cast<uint32_t>(length) >= transferBufferSize) {
    std::memset(transferBuffer.get(), 0, transferBufferSize);
    sendLog(logError, "%s request of %d bytes exceeds the transfer buffer", name.c_str(), length);
    resetStream(false);
    return false;
  }
  requestLength = static_cast<uint32_t>(length);
  return true;
}

void pixelproCamera::receivePass(uint32_t now) {
  uint32_t room = transferCapacity - transferCount;
  // A full buffer reads as a closed peer: the response or frame held can
  // never complete.
  int received = room == 0 ? 0 : platform::recvSocket(socket, transferBuffer.get() + transferCount, room);
  if (received < 0) {
    int error = platform::lastSocketError();
    if (error == platform::WSAEWOULDBLOCK) return;
    sendLog(logError, "%s receive socket error %d", name.c_str(), error);
    resetStream(false);
    return;
  }
  if (received == 0) {
    sendLog(logError, "%s socket closed by peer", name.c_str());
    resetStream(false);
    return;
  }
  afterReceive(static_cast<uint32_t>(received), now);
}

uint32_t pixelproCamera::takeReceived(const uint8_t* data, uint32_t size) {
  uint32_t room = transferCapacity - transferCount;
  if (size > room) size = room;
  std::memcpy(transferBuffer.get() + transferCount, data, size);
  afterReceive(size, platform::tickMs());
  return size;
}

// Everything a receive pass does once new bytes are held: one dispatch on the
// session's progress, first match wins.
void pixelproCamera::afterReceive(uint32_t bytes, uint32_t now) {
  transferCount += bytes;
  lastActivity = now;
  transferBuffer[transferCount] = 0;
  takePassTime();

  if (!describeDone) {
    takeDescribeResponse();
  } else if (sessionId.empty()) {
    takeVideoSetupResponse();
  } else if (audioEnabled && !audioTrackDone) {
    takeAudioSetupResponse();
  } else if (!playDone) {
    takePlayResponse();
  } else {
    uint32_t consumed = parseInterleaved(transferBuffer.get(), transferCount);
    if (consumed != sessionEnded) keepUnconsumed(consumed);
  }
}

// The arrival time and the frame flags of everything parsed in this pass.
// Motion found in this pass shows in the flags of the next one.
void pixelproCamera::takePassTime() {
  pt::datetime now = pt::currentDatetime(true);
  passSeconds = static_cast<uint32_t>(now / 1000 - pt::unixEpochSeconds);
  passMilliseconds = static_cast<uint16_t>(now % 1000);
  for (auto entry = recordTriggers.begin(); entry != recordTriggers.end();) {
    if (pt::datetimeIsValid(entry->second) && entry->second <= now) {
      entry = recordTriggers.erase(entry);
    } else {
      ++entry;
    }
  }
  passFrameFlags = static_cast<uint8_t>((motionState > 0 ? motionFlag : 0) |
                                        (recordTriggers.empty() ? 0 : recordFlag));
}

void pixelproCamera::takeDescribeResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer.get()), transferCount);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  const size_t field = held.substr(0, headerEnd).find("Content-Length: ");
  if (field == npos) return;  // waits; the receive time-out ends a response without one
  const uint32_t bodyLength = decimalValue(held.substr(field + 16, headerEnd - field - 16));
  const size_t bodyStart = headerEnd + 4;
  if (bodyLength > transferCapacity - bodyStart) {
    // The body could never be held whole: end the session now rather than
    // wait for the buffer to fill or the time-out.
    sendLog(logTrouble, "%s content length %u exceeds the transfer buffer", name.c_str(), bodyLength);
    resetStream(false);
    return;
  }
  if (held.size() - bodyStart < bodyLength) return;

  // The whole held text is searched, as a camera's Content-Length may not
  // cover the line that carries the parameter sets.
  const size_t sprop = held.find("sprop-parameter-sets=");
  if (sprop != npos) {
    std::string_view value = held.substr(sprop + 21);
    // The value ends with its line, or at the next fmtp parameter: neither
    // ";" nor a line break is a Base64 digit.
    value = value.substr(0, value.find_first_of(";\r\n"));
    takeParameterSets(value.data(), static_cast<uint32_t>(value.size()));
  }
  describeDone = true;
  transferCount = 0;
  receiving = false;
}

// Rebuilds the Annex B parameter sets from the comma-separated Base64 items.
void pixelproCamera::takeParameterSets(const char* value, uint32_t length) {
  parameterSets.clear();
  uint32_t start = 0;
  while (start < length) {
    const void* comma = std::memchr(value + start, ',', length - start);
    uint32_t end = comma != nullptr ? static_cast<uint32_t>(static_cast<const char*>(comma) - value) : length;
    if (end > start) {
      uint8_t decoded[parameterSetCapacity];
      size_t size = base64Decode(value + start, end - start, decoded, sizeof decoded);
      if (size == 0) {
        // A bare start code would put an empty NAL unit in front of every key frame.
        sendLog(logTrouble, "%s ignored sprop-parameter-sets item of %u characters", name.c_str(), end - start);
      } else {
        parameterSets.insert(parameterSets.end(), startCode, startCode + sizeof startCode);
        parameterSets.insert(parameterSets.end(), decoded, decoded + size);
      }
    }
    start = end + 1;
  }
}

void pixelproCamera::takeVideoSetupResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer.get()), transferCount);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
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

  sessionId.assign(headers.data() + start, end - start);
  transferCount = 0;
  receiving = false;
}

void pixelproCamera::takeAudioSetupResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer.get()), transferCount);
  if (held.find("\r\n\r\n") == npos) return;
  audioTrackDone = true;
  transferCount = 0;
  receiving = false;
}

// The PLAY response is dropped from the front of the buffer; interleaved
// frames that came with it stay and are parsed on the next receive pass.
void pixelproCamera::takePlayResponse() {
  const std::string_view held(reinterpret_cast<const char*>(transferBuffer.get()), transferCount);
  const size_t headerEnd = held.find("\r\n\r\n");
  if (headerEnd == npos) return;
  playDone = true;
  keepUnconsumed(static_cast<uint32_t>(headerEnd + 4));
}

void pixelproCamera::keepUnconsumed(uint32_t consumed) {
  if (consumed == 0) return;
  uint8_t* buffer = transferBuffer.get();
  std::memmove(buffer, buffer + consumed, transferCount - consumed);
  transferCount -= consumed;
  buffer[transferCount] = 0;
}

// --- Depacketizer ---

bool pixelproCamera::firstInSession(repeatedLine line) {
  const auto bit = static_cast<uint8_t>(line);
  if ((repeatsLogged & bit) != 0) return false;
  repeatsLogged |= bit;
  return true;
}

uint32_t pixelproCamera::parseInterleaved(const uint8_t* data, uint32_t size) {
  uint32_t position = 0;
  while (size - position >= 4) {
    const uint8_t* frame = data + position;
    if (frame[0] != '$') {
      sendLog(logTrouble, "%s received invalid RTP packet", name.c_str());
      resetStream(false);
      return sessionEnded;
    }
    const uint32_t length = be16(frame + 2);
    if (size - position - 4 < length) break;  // the rest arrives with a later segment
    const uint8_t* rtp = frame + 4;
    if (frame[1] == 0) {
      if (!takeVideoPacket(rtp, length)) return sessionEnded;
    } else if (frame[1] == 2) {
      takeAudioPacket(rtp, length);
    }
    // Channels 1 and 3 (RTCP) and any other are skipped.
    position += 4 + length;
  }
  return position;
}

void pixelproCamera::takeAudioPacket(const uint8_t* rtp, uint32_t length) {
  if (length < rtpHeaderSize) {
    // Audio packets stand alone: a broken one is dropped and the stream goes on.
    if (firstInSession(repeatedLine::shortAudio)) {
      sendLog(logTrouble, "%s received short RTP packet of %u bytes", name.c_str(), length);
    }
    return;
  }
  sendAudioFrame(rtp + rtpHeaderSize, length - rtpHeaderSize, typeWord + ((deviceNumber & 0xFF) << 8) + 0x10,
                 passSeconds, passMilliseconds, audioFormatFlags);
}

bool pixelproCamera::takeVideoPacket(const uint8_t* rtp, uint32_t length) {
  // A video packet that cannot be taken apart ends the session, as a lost one
  // does: the access unit being assembled can no longer be trusted.
  if (length < rtpHeaderSize) {
    sendLog(logTrouble, "%s received short RTP packet of %u bytes", name.c_str(), length);
    resetStream(false);
    return false;
  }
  const bool extension = (rtp[0] & 0x10) != 0;
  const bool marker = (rtp[1] & 0x80) != 0;
  uint32_t payloadOffset = rtpHeaderSize;
  if (extension) {
    payloadOffset = length < 16 ? length + 1 : 16 + 4 * be16(rtp + 14);
    if (payloadOffset > length) {
      sendLog(logTrouble, "%s received RTP header extension beyond its packet of %u bytes", name.c_str(), length);
      resetStream(false);
      return false;
    }
  }

  const uint16_t sequence = static_cast<uint16_t>(be16(rtp + 2));
  if (ssrc == 0) {
    ssrc = be32(rtp + 8);
    expectedSequence = sequence;
  } else if (sequence != expectedSequence) {
    sendLog(logTrouble, "%s received sequence %u expected %u", name.c_str(), static_cast<unsigned>(sequence),
            static_cast<unsigned>(expectedSequence));
    resetStream(false);
    return false;
  }
  ++expectedSequence;

  if (extension) walkExtension(rtp, payloadOffset);
  if (!appendFragment(rtp + payloadOffset, length - payloadOffset)) {
    resetStream(false);
    return false;
  }
  if (marker && frameLength > 4) deliverAccessUnit();
  return true;
}

// Walks the camera's header-extension elements in rtp[16, extensionEnd).
// Offsets are taken in 32 bits: a length that would carry a 16-bit offset past
// 65,535 ends the walk instead of wrapping back to an earlier element.
void pixelproCamera::walkExtension(const uint8_t* rtp, uint32_t extensionEnd) {
  enum class carries { nothing, motion, alarm };
  uint32_t element = 16;
  while (element + 2 < extensionEnd) {
    const uint8_t* e = rtp + element;
    const uint8_t type = e[0];
    const uint8_t size = e[1];
    const bool motionType = type == 17 || type == 21;
    carries value = carries::nothing;
    uint32_t valueByte = 0;              // byte k of the element that holds the value
    bool lengthField = false;            // bytes 2 and 3 give the element's own length
    uint32_t next = element + size + 2;  // where the next element starts
    if (type == 4 && size == 21) {
      value = carries::motion, valueByte = 4, next = element + 8;
    } else if (motionType && size == 2) {
      lengthField = true;
    } else if (motionType && size == 4) {
      value = carries::motion, valueByte = 5, next = element + 6;
    } else if (motionType && size == 6) {
      value = carries::motion, valueByte = 7, next = element + 8;
    } else if (type == 18) {
      value = carries::alarm, valueByte = 3;
    }

    const uint32_t lastByte = lengthField ? 3 : valueByte;
    if (element + lastByte >= extensionEnd) {
      if (firstInSession(repeatedLine::elementBeyondExtension)) {
        sendLog(logTrouble, "%s ignored RTP header extension element of type %u beyond the extension",
                name.c_str(), static_cast<unsigned>(type));
      }
      return;
    }
    if (lengthField) next = element + be16(e + 2) + 4;
    if (value == carries::motion) setMotionState(static_cast<int8_t>(e[valueByte] & 0x0F));
    if (value == carries::alarm) setAlarmInputState(static_cast<int8_t>(e[valueByte] & 0x01));
    element = next;
  }
}

// Adds one video payload to the access unit. An access unit is one slice NAL
// unit fragmented with FU-A, preceded by SPS and PPS when it is an IDR slice;
// the FU start and end bits are not needed for that. False when the payload
// is malformed or the access unit would not fit (logged here).
bool pixelproCamera::appendFragment(const uint8_t* payload, uint32_t size) {
  if (size == 0) {
    if (firstInSession(repeatedLine::emptyPayload)) sendLog(logTrace, "%s received empty RTP payload", name.c_str());
    return true;
  }
  const uint8_t type = payload[0] & 0x1F;
  if (type == nalStapA) return true;
  if (type != nalFuA) {
    if (firstInSession(repeatedLine::unknownNal)) {
      sendLog(logTrace, "%s unknown NAL unit type %u", name.c_str(), static_cast<unsigned>(type));
    }
    return true;
  }
  if (size < 2) {
    sendLog(logTrouble, "%s received short FU-A payload of %u bytes", name.c_str(), size);
    return false;
  }

  const uint32_t capacity = static_cast<uint32_t>(frameBuffer.size());
  const uint32_t fragment = size - 2;
  uint8_t* frame = frameBuffer.data();
  if (frameLength == 0) {
    const uint8_t unitType = payload[1] & 0x1F;
    const uint32_t prefix = unitType == nalIdrSlice ? static_cast<uint32_t>(parameterSets.size()) : 0;
    if (prefix + 5 > capacity) {
      sendLog(logTrouble, "%s invalid frame size", name.c_str());
      return false;
    }
    if (prefix != 0) std::memcpy(frame, parameterSets.data(), prefix);
    std::memcpy(frame + prefix, startCode, sizeof startCode);
    frame[prefix + 4] = static_cast<uint8_t>(unitType | (payload[0] & 0x60));
    frameLength = prefix + 5;
  }
  if (fragment > capacity - frameLength) {
    sendLog(logTrouble, "%s invalid frame size", name.c_str());
    return false;
  }
  std::memcpy(frame + frameLength, payload + 2, fragment);
  frameLength += fragment;
  return true;
}

// Hands a finished access unit to the host once a key frame has started the
// video; before that it is dropped.
void pixelproCamera::deliverAccessUnit() {
  const uint8_t frameType = (frameBuffer[4] & 0x1F) == nalSequenceParameterSet ? 1 : 2;
  if (!streaming && frameType == 1) {
    streaming = true;
    reportChannelConnection(deviceNumber, 0, true, currentUnixSeconds(), 0);
  }
  if (streaming) {
    sendVideoFrame(frameBuffer.data(), frameLength, typeWord + ((deviceNumber & 0xFF) << 8), passSeconds,
                   passMilliseconds, videoFormatFlags, frameType, passFrameFlags, 0, nullptr);
  }
  frameLength = 0;
}

void pixelproCamera::setMotionState(int8_t value) {
  if (value == motionState) return;
  motionState = value;
  reportMotion(deviceNumber, 0, value != 0, currentUnixSeconds(), 0);
}

void pixelproCamera::setAlarmInputState(int8_t value) {
  if (value == alarmInputState) return;
  alarmInputState = value;
  reportAlarmInput(deviceNumber, 0, value != 0, currentUnixSeconds(), 0);
}

void pixelproCamera::updateRecordTriggers(const TiXmlElement& device) {
  const TiXmlElement* video = device.FirstChildElement("Video");
  if (video == nullptr) return;
  for (const TiXmlElement* input = video->FirstChildElement("Input"); input != nullptr;
       input = input->NextSiblingElement("Input")) {
    int32_t number, context, time, milliseconds, action, record;
    if (!hostIntegerAttribute(*input, "Number", number) || !hostIntegerAttribute(*input, "Context", context) ||
        !hostIntegerAttribute(*input, "Time", time) ||
        !hostIntegerAttribute(*input, "Milliseconds", milliseconds) ||
        !hostIntegerAttribute(*input, "Action", action) || !hostIntegerAttribute(*input, "Record", record)) {
      continue;
    }
    // Record 1 holds until a later Record 0 for the same Action has passed its time.
    recordTriggers[action] = record == 0 ? pt::datetimeFromUnix(time) + milliseconds : pt::invalidDatetime;
  }
}
