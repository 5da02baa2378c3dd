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
constexpr uint8_t nalPictureParameterSet = 8;
constexpr uint8_t nalDelimiter = 9;
constexpr uint8_t nalStapA = 24;
constexpr uint8_t nalFuA = 28;

// Types that no access unit holds: 0 is unspecified, 24 to 31 are RTP
// packet types (or unspecified).
bool unknownType(uint8_t type) { return type == 0 || type >= nalStapA; }

// Smallest in-band parameter sets kept: an SPS has its profile, constraint
// and level bytes after the header, a PPS at least one byte of fields.
constexpr uint32_t smallestSps = 4;
constexpr uint32_t smallestPps = 2;

constexpr uint32_t rtpHeaderSize = 12;

uint32_t be16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }
uint32_t be32(const uint8_t* at) { return be16(at) << 16 | be16(at + 2); }

// Where an RTP packet's parts lie: the fixed header, the CSRC list (4 bytes
// per entry), the header extension when X is set, the payload, and the
// padding when P is set, whose last byte counts the padding bytes.
struct rtpLayout {
  enum fault : uint8_t {
    none,
    shortHeader,      // the fixed header or the CSRC list runs past the packet
    beyondExtension,  // the header extension runs past the packet
    badPadding,       // a padding count of 0 or past the payload
  };
  fault problem = none;
  uint32_t extensionAt = 0;   // the extension's profile word (after the CSRC list)
  uint32_t payloadBegin = 0;  // first payload byte
  uint32_t payloadEnd = 0;    // one past the last, before the padding
  uint32_t padding = 0;       // the padding count read
};

rtpLayout locatePayload(const uint8_t* rtp, uint32_t length) {
  rtpLayout at;
  if (length < rtpHeaderSize) return at.problem = rtpLayout::shortHeader, at;
  at.extensionAt = rtpHeaderSize + 4 * (rtp[0] & 0x0F);
  if (at.extensionAt > length) return at.problem = rtpLayout::shortHeader, at;
  at.payloadBegin = at.extensionAt;
  if ((rtp[0] & 0x10) != 0) {
    const uint32_t words = length - at.extensionAt < 4 ? 0 : be16(rtp + at.extensionAt + 2);
    at.payloadBegin = length - at.extensionAt < 4 ? length + 1 : at.extensionAt + 4 + 4 * words;
    if (at.payloadBegin > length) return at.problem = rtpLayout::beyondExtension, at;
  }
  at.payloadEnd = length;
  if ((rtp[0] & 0x20) != 0) {
    at.padding = rtp[length - 1];
    if (at.padding == 0 || at.padding > length - at.payloadBegin) return at.problem = rtpLayout::badPadding, at;
    at.payloadEnd -= at.padding;
  }
  return at;
}

}  // namespace

rtpDepacketizer::rtpDepacketizer(uint32_t deviceNumber, uint32_t typeWord, const std::string& name)
    : deviceNumber_(deviceNumber), typeWord_(typeWord), name_(name) {}

void rtpDepacketizer::prepareFrameBuffer(size_t bytes) {
  // Fresh zeroed pages: of the 2 MiB only what the largest access unit
  // writes ever becomes resident, and nothing is cleared by hand. The room
  // in front takes the parameter sets that go before a key frame's units.
  if (!frameBuffer_.empty()) return;
  frameBuffer_.allocate(frontRoom + bytes);
  frameCapacity_ = static_cast<uint32_t>(bytes);
  if (lent_ == nullptr) assembly_ = frameBuffer_.data();
}

void rtpDepacketizer::lendArea(uint8_t* area) {
  static_assert(passAreas::assemblyBytes == frontRoom + frameBufferSize, "the pass's assembly area fits a unit");
  if (area == nullptr || frameBuffer_.empty() || frameCapacity_ > frameBufferSize) return;
  lent_ = area;
  // An access unit begun in an earlier operation goes on in the frame buffer.
  if (frameLength_ == 0) assembly_ = area;
}

void rtpDepacketizer::settleUnit() {
  if (lent_ == nullptr) return;
  if (assembly_ == lent_ && frameLength_ != 0) {
    std::memcpy(frameBuffer_.data() + unitBegin_, lent_ + unitBegin_, frameLength_);
  }
  lent_ = nullptr;
  assembly_ = frameBuffer_.data();
}

void rtpDepacketizer::endSession(bool full) {
  repeatsLogged_ = 0;  // the next session logs its repeated problems afresh
  unknownTypesLogged_ = 0;
  if (full) motionState_ = -1;
  if (streaming_) {
    streaming_ = false;
    reportChannelConnection(deviceNumber_, 0, false, nowSeconds_, 0);
  }
  ssrc_ = 0;
  expectedSequence_ = 0;
  parameterSets_.clear();
  latestSps_.clear();
  latestPps_.clear();
  // The 2 MiB assembly area is given back between sessions; the next
  // session's first request prepares it again, zeroed.
  frameBuffer_.release();
  frameCapacity_ = 0;
  lent_ = nullptr;
  endAccessUnit();
}

bool rtpDepacketizer::firstInSession(repeatedLine line) {
  const auto bit = static_cast<uint8_t>(line);
  if ((repeatsLogged_ & bit) != 0) return false;
  repeatsLogged_ |= bit;
  return true;
}

parseResult rtpDepacketizer::parseInterleaved(const uint8_t* data, uint32_t size, bool stopAtForeign) {
  uint32_t position = 0;
  while (size - position >= 4) {
    const uint8_t* frame = data + position;
    if (frame[0] != '$') {
      if (stopAtForeign) return parseResult{position, false, true};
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
  // Audio packets stand alone: a broken one is dropped and the stream goes on.
  const rtpLayout at = locatePayload(rtp, length);
  if (at.problem == rtpLayout::shortHeader || at.problem == rtpLayout::beyondExtension) {
    if (firstInSession(repeatedLine::shortAudio)) {
      sendLog(logTrouble, "%s received short RTP packet of %u bytes", name_.c_str(), length);
    }
    return;
  }
  if (at.problem == rtpLayout::badPadding) {
    if (firstInSession(repeatedLine::badPadding)) {
      sendLog(logTrouble, "%s dropped RTP packet of %u bytes with padding count %u", name_.c_str(), length,
              at.padding);
    }
    return;
  }
  sendAudioFrame(rtp + at.payloadBegin, at.payloadEnd - at.payloadBegin,
                 typeWord_ + ((deviceNumber_ & 0xFF) << 8) + 0x10, static_cast<uint32_t>(nowSeconds_),
                 nowMilliseconds_, audioFormatFlags);
}

bool rtpDepacketizer::takeVideoPacket(const uint8_t* rtp, uint32_t length) {
  // A video packet that cannot be taken apart ends the session, as a lost one
  // does: the access unit being assembled can no longer be trusted.
  const rtpLayout at = locatePayload(rtp, length);
  if (at.problem == rtpLayout::shortHeader) {
    sendLog(logTrouble, "%s received short RTP packet of %u bytes", name_.c_str(), length);
    return false;
  }
  if (at.problem == rtpLayout::beyondExtension) {
    sendLog(logTrouble, "%s received RTP header extension beyond its packet of %u bytes", name_.c_str(), length);
    return false;
  }
  const bool extension = (rtp[0] & 0x10) != 0;
  const bool marker = (rtp[1] & 0x80) != 0;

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

  if (at.problem == rtpLayout::badPadding) {
    // The packet is counted in the sequence; its payload and marker are not taken.
    if (firstInSession(repeatedLine::badPadding)) {
      sendLog(logTrouble, "%s dropped RTP packet of %u bytes with padding count %u", name_.c_str(), length,
              at.padding);
    }
    return true;
  }
  const uint8_t* payload = rtp + at.payloadBegin;
  const uint32_t size = at.payloadEnd - at.payloadBegin;
  // A new timestamp begins a new access unit, whether or not the last one had
  // its marker. Fragments of one FU-A run belong together whatever their
  // timestamps say.
  const uint32_t timestamp = be32(rtp + 4);
  if (timestamp != accessUnitTimestamp_ && frameLength_ != 0) {
    if (!continuesFragmentRun(payload, size)) {
      finishAccessUnit();
    } else if (firstInSession(repeatedLine::timestampInFragmentRun)) {
      sendLog(logTrouble, "%s received FU-A fragment with a new RTP timestamp", name_.c_str());
    }
  }
  accessUnitTimestamp_ = timestamp;

  if (extension) walkExtension(rtp, at.extensionAt + 4, at.payloadBegin);
  if (!appendFragment(payload, size)) return false;
  if (marker) finishAccessUnit();
  return true;
}

bool rtpDepacketizer::continuesFragmentRun(const uint8_t* payload, uint32_t size) const {
  return fragmentRun_ != fragmentRun::none && size >= 2 && (payload[0] & 0x1F) == nalFuA && (payload[1] & 0x80) == 0;
}

// Walks the camera's header-extension elements in rtp[firstElement,
// extensionEnd) (from byte 16 when the packet has no CSRC list).
// Offsets are taken in 32 bits: a length that would carry a 16-bit offset past
// 65,535 ends the walk instead of wrapping back to an earlier element.
void rtpDepacketizer::walkExtension(const uint8_t* rtp, uint32_t firstElement, uint32_t extensionEnd) {
  enum class carries { nothing, motion, alarm };
  uint32_t element = firstElement;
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
  if (unknownType(type)) {
    noteUnknownType(type);
    return true;
  }
  return beginNalUnit(payload[0], size - 1) && appendBytes(payload + 1, size - 1);
}

void rtpDepacketizer::noteUnknownType(uint8_t type) {
  const uint32_t bit = 1u << type;
  if ((unknownTypesLogged_ & bit) == 0) {
    unknownTypesLogged_ |= bit;
    sendLog(logTrace, "%s unknown NAL unit type %u", name_.c_str(), static_cast<unsigned>(type));
  }
}

// STAP-A: 16-bit size, NAL unit, and so on. Every size is checked before
// anything is taken, so a packet with a lying size is dropped whole; fewer
// than two bytes after the last unit are not a size and are left alone. An
// aggregated unit of a type no access unit holds (an FU-A, say) is skipped.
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
    at += 2 + unit;
    if (unknownType(nal[0] & 0x1F)) {
      noteUnknownType(nal[0] & 0x1F);
      continue;
    }
    if (!beginNalUnit(nal[0], unit - 1) || !appendBytes(nal + 1, unit - 1)) return false;
  }
  return true;
}

// FU-A: the S bit begins a NAL unit (start code and the header rebuilt from
// the FU indicator's F and NRI bits and the FU header's type), the fragments
// after it append to it, the E bit closes it. Fragments of a run whose start
// was not seen are dropped up to the next S bit; a run of a type no access
// unit holds is dropped up to its E bit. S and E together make a NAL unit of
// one fragment.
bool rtpDepacketizer::appendFuA(const uint8_t* payload, uint32_t size) {
  if (size < 2) {
    sendLog(logTrouble, "%s received short FU-A payload of %u bytes", name_.c_str(), size);
    return false;
  }
  const bool start = (payload[1] & 0x80) != 0;
  const bool end = (payload[1] & 0x40) != 0;
  if (start) {
    const uint8_t type = payload[1] & 0x1F;
    if (unknownType(type)) {
      noteUnknownType(type);
      fragmentRun_ = end ? fragmentRun::none : fragmentRun::skipped;
      return true;
    }
    const uint8_t header = static_cast<uint8_t>(type | (payload[0] & 0xE0));
    if (!beginNalUnit(header, size - 2)) return false;
  } else if (fragmentRun_ == fragmentRun::skipped) {
    if (end) fragmentRun_ = fragmentRun::none;
    return true;
  } else if (fragmentRun_ == fragmentRun::none) {
    if (firstInSession(repeatedLine::fragmentWithoutStart)) {
      sendLog(logTrace, "%s dropped FU-A fragments without their start", name_.c_str());
    }
    return true;
  }
  fragmentRun_ = end ? fragmentRun::none : fragmentRun::open;
  return appendBytes(payload + 2, size - 2);
}

bool rtpDepacketizer::beginNalUnit(uint8_t header, uint32_t bodySize) {
  closeNalUnit();
  const uint32_t capacity = frameCapacity_;
  const uint8_t type = header & 0x1F;
  uint32_t prefix = 0;
  if (type == nalIdrSlice && !idrPlaced_) {
    idrPlaced_ = true;
    if (!spsHeld_) prefix = static_cast<uint32_t>(parameterSets_.size());
  }
  if (capacity - frameLength_ < prefix + 5 || capacity - frameLength_ - prefix - 5 < bodySize) {
    sendLog(logTrouble, "%s invalid frame size", name_.c_str());
    return false;
  }
  if (prefix != 0) {
    // The parameter sets go in front of the units before the first IDR slice
    // (an SEI, say); a leading access unit delimiter stays first. With room
    // in front of the access unit, the unit begins earlier and only the
    // delimiter moves; otherwise (sets larger than the room) the units move.
    if (prefix <= unitBegin_) {
      uint8_t* begin = assembly_ + unitBegin_ - prefix;
      std::memmove(begin, begin + prefix, delimiterEnd_);
      unitBegin_ -= prefix;
    } else {
      uint8_t* frame = accessUnit();
      std::memmove(frame + delimiterEnd_ + prefix, frame + delimiterEnd_, frameLength_ - delimiterEnd_);
    }
    std::memcpy(accessUnit() + delimiterEnd_, parameterSets_.data(), prefix);
    frameLength_ += prefix;
    spsHeld_ = !latestSps_.empty();
  }
  if (type == nalSequenceParameterSet) spsHeld_ = true;
  uint8_t* frame = accessUnit();
  unitStart_ = frameLength_;
  std::memcpy(frame + frameLength_, startCode, sizeof startCode);
  frame[frameLength_ + 4] = header;
  frameLength_ += 5;
  fragmentRun_ = fragmentRun::none;
  return true;
}

void rtpDepacketizer::closeNalUnit() {
  if (frameLength_ == 0) return;
  const uint8_t* unit = accessUnit() + unitStart_ + sizeof startCode;
  const uint8_t type = unit[0] & 0x1F;
  if (type == nalDelimiter && unitStart_ == 0) delimiterEnd_ = frameLength_;
  if (type == nalSequenceParameterSet || type == nalPictureParameterSet) {
    keepParameterSet(unit, frameLength_ - unitStart_ - static_cast<uint32_t>(sizeof startCode));
  }
}

// An in-band SPS or PPS that differs from the one kept replaces it for the
// IDR slices that come without their own; one too short to be a parameter
// set or longer than any the SDP gives stays where it stands but is not kept.
void rtpDepacketizer::keepParameterSet(const uint8_t* unit, uint32_t size) {
  const uint8_t type = unit[0] & 0x1F;
  const uint32_t smallest = type == nalSequenceParameterSet ? smallestSps : smallestPps;
  if (size < smallest || size > parameterSetCapacity) {
    if (firstInSession(repeatedLine::parameterSetNotKept)) {
      sendLog(logTrouble, "%s kept no in-band parameter set of type %u and %u bytes", name_.c_str(),
              static_cast<unsigned>(type), size);
    }
    return;
  }
  std::vector<uint8_t>& kept = type == nalSequenceParameterSet ? latestSps_ : latestPps_;
  if (kept.size() == size && std::memcmp(kept.data(), unit, size) == 0) return;
  kept.assign(unit, unit + size);
  rebuildParameterSets();
}

void rtpDepacketizer::rebuildParameterSets() {
  parameterSets_.clear();
  for (const std::vector<uint8_t>* set : {&latestSps_, &latestPps_}) {
    if (set->empty()) continue;
    parameterSets_.insert(parameterSets_.end(), startCode, startCode + sizeof startCode);
    parameterSets_.insert(parameterSets_.end(), set->begin(), set->end());
  }
}

bool rtpDepacketizer::appendBytes(const uint8_t* bytes, uint32_t size) {
  if (size > frameCapacity_ - frameLength_) {
    sendLog(logTrouble, "%s invalid frame size", name_.c_str());
    return false;
  }
  std::memcpy(accessUnit() + frameLength_, bytes, size);
  frameLength_ += size;
  return true;
}

void rtpDepacketizer::finishAccessUnit() {
  closeNalUnit();
  if (frameLength_ > 4) deliverAccessUnit();
  endAccessUnit();
}

// Hands a finished access unit to the host once a key frame (an SPS and an
// IDR slice, wherever they stand) has started the video; before that it is
// dropped.
void rtpDepacketizer::deliverAccessUnit() {
  const uint8_t frameType = spsHeld_ && idrPlaced_ ? 1 : 2;
  if (!streaming_ && frameType == 1) {
    streaming_ = true;
    reportChannelConnection(deviceNumber_, 0, true, nowSeconds_, 0);
  }
  if (streaming_) {
    sendVideoFrame(accessUnit(), frameLength_, typeWord_ + ((deviceNumber_ & 0xFF) << 8),
                   static_cast<uint32_t>(nowSeconds_), nowMilliseconds_, videoFormatFlags, frameType, passFrameFlags_,
                   0, nullptr);
  }
  endAccessUnit();
}

void rtpDepacketizer::setMotionState(int8_t value) {
  if (value == motionState_) return;
  motionState_ = value;
  reportMotion(deviceNumber_, 0, value != 0, nowSeconds_, 0);
}

void rtpDepacketizer::setAlarmInputState(int8_t value) {
  if (value == alarmInputState_) return;
  alarmInputState_ = value;
  reportAlarmInput(deviceNumber_, 0, value != 0, nowSeconds_, 0);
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

// The frame flags of everything parsed in this pass. Motion found in this
// pass shows in the flags of the next one.
void rtpDepacketizer::takePassTime() {
  const pt::datetime now = pt::datetimeFromUnix(nowSeconds_) + nowMilliseconds_;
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
  latestSps_.clear();
  latestPps_.clear();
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
        const uint8_t type = decoded[0] & 0x1F;
        if (type == nalSequenceParameterSet && latestSps_.empty()) latestSps_.assign(decoded, decoded + size);
        if (type == nalPictureParameterSet && latestPps_.empty()) latestPps_.assign(decoded, decoded + size);
      }
    }
    start = end + 1;
  }
  // One line per description, however many items it holds.
  if (ignored != 0) {
    sendLog(logTrouble, "%s ignored %u of %u sprop-parameter-sets items", name_.c_str(), ignored, items);
  }
}

// The SDP's items as takeParameterSets leaves them: Annex B units, each after
// a four-byte start code.
void rtpDepacketizer::TEST_assumeParameterSets(const std::vector<uint8_t>& units) {
  parameterSets_ = units;
  latestSps_.clear();
  latestPps_.clear();
  const uint8_t* data = units.data();
  const size_t size = units.size();
  for (size_t at = 0; at + sizeof startCode < size;) {
    size_t end = at + sizeof startCode;
    while (end < size && (size - end < sizeof startCode || std::memcmp(data + end, startCode, sizeof startCode) != 0)) {
      ++end;
    }
    const uint8_t* unit = data + at + sizeof startCode;
    const uint8_t type = unit[0] & 0x1F;
    if (type == nalSequenceParameterSet && latestSps_.empty()) latestSps_.assign(unit, data + end);
    if (type == nalPictureParameterSet && latestPps_.empty()) latestPps_.assign(unit, data + end);
    at = end;
  }
}
