#include "media/rtp_depacketizer.h"

#include <tinyxml.h>

#include <cstring>

#include "delivery/event_reports.h"
#include "delivery/host_channel.h"
#include "support/base64.h"
#include "support/host_text.h"

namespace {

constexpr uint8_t startCode[4] = {0, 0, 0, 1};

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

// Event reports carry the system clock's seconds at the moment they are sent
// (frames carry the time taken once per receive pass).
int64_t currentUnixSeconds() { return pt::currentDatetime(true) / 1000 - pt::unixEpochSeconds; }

}  // namespace

rtpDepacketizer::rtpDepacketizer(uint32_t deviceNumber, uint32_t typeWord, const std::string& name)
    : deviceNumber_(deviceNumber), typeWord_(typeWord), name_(name) {}

void rtpDepacketizer::prepareFrameBuffer(size_t bytes) {
  // Fresh zeroed pages: of the 2 MiB only what the largest access unit
  // writes ever becomes resident, and nothing is cleared by hand.
  if (frameBuffer_.empty()) frameBuffer_.allocate(bytes);
}

void rtpDepacketizer::endSession(bool full) {
  repeatsLogged_ = 0;  // the next session logs its repeated problems afresh
  unknownTypesLogged_ = 0;
  if (full) motionState_ = -1;
  if (streaming_) {
    streaming_ = false;
    reportChannelConnection(deviceNumber_, 0, false, currentUnixSeconds(), 0);
  }
  ssrc_ = 0;
  expectedSequence_ = 0;
  parameterSets_.clear();
  // The 2 MiB assembly area is given back between sessions; the next
  // session's first request prepares it again, zeroed.
  frameBuffer_.release();
  endAccessUnit();
}

bool rtpDepacketizer::firstInSession(repeatedLine line) {
  const auto bit = static_cast<uint8_t>(line);
  if ((repeatsLogged_ & bit) != 0) return false;
  repeatsLogged_ |= bit;
  return true;
}

parseResult rtpDepacketizer::parseInterleaved(const uint8_t* data, uint32_t size) {
  uint32_t position = 0;
  while (size - position >= 4) {
    const uint8_t* frame = data + position;
    if (frame[0] != '$') {
      sendLog(logTrouble, "%s received invalid RTP packet", name_.c_str());
      return parseResult{0, true};
    }
    const uint32_t length = be16(frame + 2);
    if (size - position - 4 < length) break;  // the rest arrives with a later segment
    const uint8_t* rtp = frame + 4;
    if (frame[1] == 0) {
      if (!takeVideoPacket(rtp, length)) return parseResult{0, true};
    } else if (frame[1] == 2) {
      takeAudioPacket(rtp, length);
    }
    // Channels 1 and 3 (RTCP) and any other are skipped.
    position += 4 + length;
  }
  return parseResult{position, false};
}

void rtpDepacketizer::takeAudioPacket(const uint8_t* rtp, uint32_t length) {
  if (length < rtpHeaderSize) {
    // Audio packets stand alone: a broken one is dropped and the stream goes on.
    if (firstInSession(repeatedLine::shortAudio)) {
      sendLog(logTrouble, "%s received short RTP packet of %u bytes", name_.c_str(), length);
    }
    return;
  }
  sendAudioFrame(rtp + rtpHeaderSize, length - rtpHeaderSize, typeWord_ + ((deviceNumber_ & 0xFF) << 8) + 0x10,
                 passSeconds_, passMilliseconds_, audioFormatFlags);
}

bool rtpDepacketizer::takeVideoPacket(const uint8_t* rtp, uint32_t length) {
  // A video packet that cannot be taken apart ends the session, as a lost one
  // does: the access unit being assembled can no longer be trusted.
  if (length < rtpHeaderSize) {
    sendLog(logTrouble, "%s received short RTP packet of %u bytes", name_.c_str(), length);
    return false;
  }
  const bool extension = (rtp[0] & 0x10) != 0;
  const bool marker = (rtp[1] & 0x80) != 0;
  uint32_t payloadOffset = rtpHeaderSize;
  if (extension) {
    payloadOffset = length < 16 ? length + 1 : 16 + 4 * be16(rtp + 14);
    if (payloadOffset > length) {
      sendLog(logTrouble, "%s received RTP header extension beyond its packet of %u bytes", name_.c_str(), length);
      return false;
    }
  }

  const uint16_t sequence = static_cast<uint16_t>(be16(rtp + 2));
  if (ssrc_ == 0) {
    ssrc_ = be32(rtp + 8);
    expectedSequence_ = sequence;
  } else if (sequence != expectedSequence_) {
    sendLog(logTrouble, "%s received sequence %u expected %u", name_.c_str(), static_cast<unsigned>(sequence),
            static_cast<unsigned>(expectedSequence_));
    return false;
  }
  ++expectedSequence_;

  if (extension) walkExtension(rtp, payloadOffset);
  if (!appendFragment(rtp + payloadOffset, length - payloadOffset)) return false;
  if (marker) {
    if (frameLength_ > 4) deliverAccessUnit();
    endAccessUnit();
  }
  return true;
}

// Walks the camera's header-extension elements in rtp[16, extensionEnd).
// Offsets are taken in 32 bits: a length that would carry a 16-bit offset past
// 65,535 ends the walk instead of wrapping back to an earlier element.
void rtpDepacketizer::walkExtension(const uint8_t* rtp, uint32_t extensionEnd) {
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
                name_.c_str(), static_cast<unsigned>(type));
      }
      return;
    }
    if (lengthField) next = element + be16(e + 2) + 4;
    if (value == carries::motion) setMotionState(static_cast<int8_t>(e[valueByte] & 0x0F));
    if (value == carries::alarm) setAlarmInputState(static_cast<int8_t>(e[valueByte] & 0x01));
    element = next;
  }
}

// Adds one video payload to the access unit: a single NAL unit packet
// (types 1 to 23), a STAP-A aggregate (24) or an FU-A fragment (28); other
// types are skipped. False when the payload is malformed in a way that ends
// the session or the access unit would not fit (logged here).
bool rtpDepacketizer::appendFragment(const uint8_t* payload, uint32_t size) {
  if (size == 0) {
    if (firstInSession(repeatedLine::emptyPayload)) sendLog(logTrace, "%s received empty RTP payload", name_.c_str());
    return true;
  }
  const uint8_t type = payload[0] & 0x1F;
  if (type == nalFuA) return appendFuA(payload, size);
  if (type == nalStapA) return appendAggregate(payload, size);
  if (type == 0 || type > nalStapA) {
    const uint32_t bit = 1u << type;
    if ((unknownTypesLogged_ & bit) == 0) {
      unknownTypesLogged_ |= bit;
      sendLog(logTrace, "%s unknown NAL unit type %u", name_.c_str(), static_cast<unsigned>(type));
    }
    return true;
  }
  return beginNalUnit(payload[0], size - 1) && appendBytes(payload + 1, size - 1);
}

// STAP-A: 16-bit size, NAL unit, and so on. Every size is checked before
// anything is taken, so a packet with a lying size is dropped whole; fewer
// than two bytes after the last unit are not a size and are left alone.
bool rtpDepacketizer::appendAggregate(const uint8_t* payload, uint32_t size) {
  for (uint32_t at = 1; size - at >= 2;) {
    const uint32_t unit = be16(payload + at);
    if (unit == 0 || unit > size - at - 2) {
      if (firstInSession(repeatedLine::brokenStapA)) {
        sendLog(logTrouble, "%s dropped STAP-A packet of %u bytes with NAL unit size %u", name_.c_str(), size,
                unit);
      }
      return true;
    }
    at += 2 + unit;
  }
  for (uint32_t at = 1; size - at >= 2;) {
    const uint32_t unit = be16(payload + at);
    const uint8_t* nal = payload + at + 2;
    if (!beginNalUnit(nal[0], unit - 1) || !appendBytes(nal + 1, unit - 1)) return false;
    at += 2 + unit;
  }
  return true;
}

// FU-A: the S bit begins a NAL unit (start code and the header rebuilt from
// the FU indicator and header), the fragments after it append to it, the E
// bit closes it. Fragments of a run whose start was not seen are dropped up
// to the next S bit. S and E together make a NAL unit of one fragment.
bool rtpDepacketizer::appendFuA(const uint8_t* payload, uint32_t size) {
  if (size < 2) {
    sendLog(logTrouble, "%s received short FU-A payload of %u bytes", name_.c_str(), size);
    return false;
  }
  const bool start = (payload[1] & 0x80) != 0;
  const bool end = (payload[1] & 0x40) != 0;
  if (start) {
    const uint8_t header = static_cast<uint8_t>((payload[1] & 0x1F) | (payload[0] & 0x60));
    if (!beginNalUnit(header, size - 2)) return false;
  } else if (!fragmentOpen_) {
    if (firstInSession(repeatedLine::fragmentWithoutStart)) {
      sendLog(logTrace, "%s dropped FU-A fragments without their start", name_.c_str());
    }
    return true;
  }
  fragmentOpen_ = !end;
  return appendBytes(payload + 2, size - 2);
}

bool rtpDepacketizer::beginNalUnit(uint8_t header, uint32_t bodySize) {
  const uint32_t capacity = static_cast<uint32_t>(frameBuffer_.size());
  uint8_t* frame = frameBuffer_.data();
  uint32_t prefix = 0;
  if ((header & 0x1F) == nalIdrSlice && !idrPlaced_) {
    idrPlaced_ = true;
    const bool ownParameterSets = frameLength_ > 4 && (frame[4] & 0x1F) == nalSequenceParameterSet;
    if (!ownParameterSets) prefix = static_cast<uint32_t>(parameterSets_.size());
  }
  if (capacity - frameLength_ < prefix + 5 || capacity - frameLength_ - prefix - 5 < bodySize) {
    sendLog(logTrouble, "%s invalid frame size", name_.c_str());
    return false;
  }
  if (prefix != 0) {
    // The units before the first IDR slice (an SEI, say) move behind the SDP's SPS and PPS.
    std::memmove(frame + prefix, frame, frameLength_);
    std::memcpy(frame, parameterSets_.data(), prefix);
    frameLength_ += prefix;
  }
  std::memcpy(frame + frameLength_, startCode, sizeof startCode);
  frame[frameLength_ + 4] = header;
  frameLength_ += 5;
  fragmentOpen_ = false;
  return true;
}

bool rtpDepacketizer::appendBytes(const uint8_t* bytes, uint32_t size) {
  if (size > frameBuffer_.size() - frameLength_) {
    sendLog(logTrouble, "%s invalid frame size", name_.c_str());
    return false;
  }
  std::memcpy(frameBuffer_.data() + frameLength_, bytes, size);
  frameLength_ += size;
  return true;
}

// Hands a finished access unit to the host once a key frame has started the
// video; before that it is dropped.
void rtpDepacketizer::deliverAccessUnit() {
  const uint8_t frameType = (frameBuffer_[4] & 0x1F) == nalSequenceParameterSet ? 1 : 2;
  if (!streaming_ && frameType == 1) {
    streaming_ = true;
    reportChannelConnection(deviceNumber_, 0, true, currentUnixSeconds(), 0);
  }
  if (streaming_) {
    sendVideoFrame(frameBuffer_.data(), frameLength_, typeWord_ + ((deviceNumber_ & 0xFF) << 8), passSeconds_,
                   passMilliseconds_, videoFormatFlags, frameType, passFrameFlags_, 0, nullptr);
  }
  endAccessUnit();
}

void rtpDepacketizer::setMotionState(int8_t value) {
  if (value == motionState_) return;
  motionState_ = value;
  reportMotion(deviceNumber_, 0, value != 0, currentUnixSeconds(), 0);
}

void rtpDepacketizer::setAlarmInputState(int8_t value) {
  if (value == alarmInputState_) return;
  alarmInputState_ = value;
  reportAlarmInput(deviceNumber_, 0, value != 0, currentUnixSeconds(), 0);
}

void rtpDepacketizer::updateRecordTriggers(const TiXmlElement& device) {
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
    recordTriggers_[action] = record == 0 ? pt::datetimeFromUnix(time) + milliseconds : pt::invalidDatetime;
  }
}

// The arrival time and the frame flags of everything parsed in this pass.
// Motion found in this pass shows in the flags of the next one.
void rtpDepacketizer::takePassTime() {
  pt::datetime now = pt::currentDatetime(true);
  passSeconds_ = static_cast<uint32_t>(now / 1000 - pt::unixEpochSeconds);
  passMilliseconds_ = static_cast<uint16_t>(now % 1000);
  for (auto entry = recordTriggers_.begin(); entry != recordTriggers_.end();) {
    if (pt::datetimeIsValid(entry->second) && entry->second <= now) {
      entry = recordTriggers_.erase(entry);
    } else {
      ++entry;
    }
  }
  passFrameFlags_ = static_cast<uint8_t>((motionState_ > 0 ? motionFlag : 0) |
                                         (recordTriggers_.empty() ? 0 : recordFlag));
}

// Rebuilds the Annex B parameter sets from the comma-separated Base64 items.
void rtpDepacketizer::takeParameterSets(const char* value, uint32_t length) {
  parameterSets_.clear();
  uint32_t items = 0, ignored = 0;
  uint32_t start = 0;
  while (start < length) {
    const void* comma = std::memchr(value + start, ',', length - start);
    uint32_t end = comma != nullptr ? static_cast<uint32_t>(static_cast<const char*>(comma) - value) : length;
    if (end > start) {
      ++items;
      uint8_t decoded[parameterSetCapacity];
      size_t size = base64Decode(value + start, end - start, decoded, sizeof decoded);
      if (size == 0) {
        // A bare start code would put an empty NAL unit in front of every key frame.
        ++ignored;
      } else {
        parameterSets_.insert(parameterSets_.end(), startCode, startCode + sizeof startCode);
        parameterSets_.insert(parameterSets_.end(), decoded, decoded + size);
      }
    }
    start = end + 1;
  }
  // One line per description, however many items it holds.
  if (ignored != 0) {
    sendLog(logTrouble, "%s ignored %u of %u sprop-parameter-sets items", name_.c_str(), ignored, items);
  }
}
