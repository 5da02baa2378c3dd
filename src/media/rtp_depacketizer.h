// One camera's interleaved RTP/H.264 depacketizer: video RTP on channel 0 is
// checked for sequence, its header extension is read for the camera's motion
// and alarm-input states, and its H.264 payloads (single NAL unit packets,
// STAP-A aggregates, FU-A fragments) are joined into Annex B access units,
// each ended by the marker or by the next packet's new RTP timestamp; audio
// RTP on channel 2 is passed on packet by packet. Padding and CSRC lists are
// taken off every packet before its payload is read. Every length in the stream is outside input: nothing is read or
// written outside the packet or the frame buffer, whatever the lengths say.
//
// It also keeps the record triggers of the host's command documents, which
// set the record flag of the frames. Its state is written by its own
// operations only; an error that ends the session is logged here and answered
// with parseResult::ended, and the media object then ends the session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostdoc/pass_context.h"
#include "support/pt_datetime.h"
#include "support/zeroed_buffer.h"

class TiXmlElement;

// What parseInterleaved did with the bytes it was given.
struct parseResult {
  uint32_t consumed = 0;  // bytes of whole frames taken (0 when the session ended)
  bool ended = false;     // an error must end the session
  bool foreign = false;   // stopped at a byte, where a frame should begin, that is not '$' (asked for)
};

class rtpDepacketizer {
 public:
  static constexpr uint32_t frameBufferSize = 2097152;
  // Room in front of every access unit for the parameter sets that a key
  // frame's first IDR slice puts in front: sets that fit go there without
  // moving the units already assembled.
  static constexpr uint32_t frontRoom = 4096;

  // Records carry `deviceNumber` and `typeWord`; `name` (the camera's name
  // in every log line) must outlive the depacketizer.
  rtpDepacketizer(uint32_t deviceNumber, uint32_t typeWord, const std::string& name);
  rtpDepacketizer(const rtpDepacketizer&) = delete;
  rtpDepacketizer& operator=(const rtpDepacketizer&) = delete;

  // Parses the interleaved frames in data[0, size) with the pass's time and
  // flags: delivers audio payloads, assembles and delivers access units.
  // Reads nothing outside the range. Returns the bytes consumed (whole
  // frames only), or that an error must end the session. A byte that is not
  // '$' where a frame should begin ends the session ("received invalid RTP
  // packet"), unless `stopAtForeign`: then the parse stops there with
  // `foreign` set and logs nothing, for the caller to read what stands there.
  parseResult parseInterleaved(const uint8_t* data, uint32_t size, bool stopAtForeign = false);

  // The time of the pass or message being handled: the frames and event
  // reports carry it until the next one is taken.
  void takeTime(const passContext& now) { nowSeconds_ = now.seconds, nowMilliseconds_ = now.milliseconds; }
  // The frame flags of everything parsed in this receive pass, at the time
  // taken last; record triggers that have run out are dropped.
  void takePassTime();
  // Rebuilds the Annex B parameter sets from the comma-separated Base64 items
  // of the SDP's sprop-parameter-sets.
  void takeParameterSets(const char* value, uint32_t length);
  // Sizes the frame buffer to `bytes` zero bytes (an access unit's limit),
  // with the room in front, unless it is already there.
  void prepareFrameBuffer(size_t bytes = frameBufferSize);
  // The session ended: reports Connected 0 when video had flowed, forgets the
  // sequence, the parameter sets and the access unit, and gives the frame
  // buffer back. `full` also forgets the motion state.
  void endSession(bool full);
  // For one receive operation, access units may be assembled in the pass's
  // assembly area (frontRoom + frameBufferSize bytes) instead of the frame
  // buffer: lendArea takes it for every access unit that begins while it is
  // lent (nothing happens for nullptr or without a frame buffer), and
  // settleUnit moves an access unit still unfinished there back to the frame
  // buffer, where the next operation goes on with it. Every operation that
  // lends settles before it ends.
  void lendArea(uint8_t* area);
  void settleUnit();

  // Keeps the record holds of a command document's Video/Input elements: an
  // Input with integer Number, Context, Time, Milliseconds, Action and Record
  // holds recording under its Action until Time + Milliseconds (Record 0) or
  // until released (Record not 0).
  void updateRecordTriggers(const TiXmlElement& device);

  // Store a value from the camera and report it to the host when it changed.
  void setMotionState(int8_t value);
  void setAlarmInputState(int8_t value);

  // --- Extra methods (for testing) ---
  // For tests, the fuzz entries and benchmarks.
  // The Annex B parameter sets as if the SDP had given them.
  void TEST_assumeParameterSets(const std::vector<uint8_t>& units);
  void TEST_assumeStreaming() { streaming_ = true; }
  void TEST_forgetInputStates() { motionState_ = alarmInputState_ = -1; }
  // The next video packet starts a new sequence.
  void TEST_restartSequence() { ssrc_ = 0; }

  // The first key frame of the session has been assembled.
  bool streaming() const { return streaming_; }
  const std::vector<uint8_t>& parameterSets() const { return parameterSets_; }
  const zeroedBuffer& frameBuffer() const { return frameBuffer_; }
  // The largest access unit the frame buffer takes; 0 while there is none.
  uint32_t frameCapacity() const { return frameCapacity_; }
  uint32_t ssrc() const { return ssrc_; }
  int8_t motionState() const { return motionState_; }
  int8_t alarmInputState() const { return alarmInputState_; }
  size_t recordTriggerCount() const { return recordTriggers_.size(); }

 private:
  // Lines that a steady stream could repeat for every packet are logged once
  // per media session: true the first time `line` comes up in a session.
  enum class repeatedLine : uint8_t {
    shortAudio = 1,
    elementBeyondExtension = 2,
    emptyPayload = 4,
    brokenStapA = 8,
    fragmentWithoutStart = 16,
    badPadding = 32,
    timestampInFragmentRun = 64,
    parameterSetNotKept = 128,
  };
  bool firstInSession(repeatedLine line);

  void takeAudioPacket(const uint8_t* rtp, uint32_t length);
  // Each returns false when the session must end.
  bool takeVideoPacket(const uint8_t* rtp, uint32_t length);
  void walkExtension(const uint8_t* rtp, uint32_t firstElement, uint32_t extensionEnd);
  // A payload that carries on the FU-A run being assembled (no S bit).
  bool continuesFragmentRun(const uint8_t* payload, uint32_t size) const;
  // Adds one video payload to the access unit; false when the session must end.
  bool appendFragment(const uint8_t* payload, uint32_t size);
  bool appendAggregate(const uint8_t* payload, uint32_t size);
  bool appendFuA(const uint8_t* payload, uint32_t size);
  // Types 0 and 24 to 31 are no NAL unit of an access unit: logged once per
  // session and type.
  void noteUnknownType(uint8_t type);
  // Starts a NAL unit with `header` whose remaining `bodySize` bytes follow:
  // the parameter sets go in front of the access unit's first IDR slice
  // unless the unit already holds an SPS (behind a leading access unit
  // delimiter), then the start code and the header. False (logged) when the
  // unit would not fit in the frame buffer.
  bool beginNalUnit(uint8_t header, uint32_t bodySize);
  // The NAL unit being written is complete: an SPS or PPS is kept for the
  // IDR slices that come without their own.
  void closeNalUnit();
  void keepParameterSet(const uint8_t* unit, uint32_t size);
  // Rebuilds the parameter sets put in front of IDR slices from the kept SPS and PPS.
  void rebuildParameterSets();
  bool appendBytes(const uint8_t* bytes, uint32_t size);
  // Hands a finished access unit to the host and begins the next one.
  void finishAccessUnit();
  void endAccessUnit() {
    frameLength_ = 0, fragmentRun_ = fragmentRun::none, idrPlaced_ = false, spsHeld_ = false, unitStart_ = 0,
    delimiterEnd_ = 0, unitBegin_ = frontRoom;
    assembly_ = lent_ != nullptr ? lent_ : frameBuffer_.data();
  }
  // The access unit being assembled (frameLength_ bytes).
  uint8_t* accessUnit() { return assembly_ + unitBegin_; }
  void deliverAccessUnit();

  const uint32_t deviceNumber_;  // put into every event and frame record
  const uint32_t typeWord_;      // the descriptor's type word: frame records carry it
  const std::string& name_;
  bool streaming_ = false;              // the first key frame of the session has been assembled
  std::vector<uint8_t> parameterSets_;  // Annex B SPS and PPS for IDR slices without their own: the SDP's
                                        // items until a set differing from them arrives in-band, then
                                        // latestSps_ and latestPps_
  std::vector<uint8_t> latestSps_;      // the SDP's first SPS, then the latest kept in-band (no start code)
  std::vector<uint8_t> latestPps_;      // the same for the PPS
  zeroedBuffer frameBuffer_;            // access-unit assembly area: frontRoom, then 2 MiB while a session runs
  uint8_t* lent_ = nullptr;             // the pass's assembly area while lent (lendArea to settleUnit)
  uint8_t* assembly_ = nullptr;         // where the access unit is assembled: lent_ or frameBuffer_
  uint32_t frameCapacity_ = 0;          // bytes an access unit may take (the 2 MiB); 0 without a buffer
  uint32_t unitBegin_ = frontRoom;      // where the access unit begins in frameBuffer_: frontRoom until
                                        // parameter sets are put in front
  uint32_t ssrc_ = 0;                   // 0: no video packet seen in this session
  uint16_t expectedSequence_ = 0;       // sequence number the next video packet must carry
  uint32_t frameLength_ = 0;            // bytes of the access unit assembled so far
  uint32_t accessUnitTimestamp_ = 0;    // RTP timestamp of the last video packet taken
  uint32_t unitStart_ = 0;              // start code of the NAL unit being written (when frameLength_ > 0),
                                        // from the access unit's beginning
  uint32_t delimiterEnd_ = 0;           // end of the access unit delimiter that begins the unit, else 0
  enum class fragmentRun : uint8_t {
    none,    // no FU-A run open: a fragment without the S bit is dropped
    open,    // a run has begun (S bit) and not ended (E bit)
    skipped  // a run of an unknown inner type: dropped up to its E bit
  } fragmentRun_ = fragmentRun::none;
  bool idrPlaced_ = false;              // the access unit holds an IDR slice (parameter sets are placed)
  bool spsHeld_ = false;                // the access unit holds an SPS, its own or one put in front
  uint32_t unknownTypesLogged_ = 0;     // NAL unit types already logged as unknown in this session (bit per type)
  int8_t motionState_ = -1;             // -1 unknown, else 0 to 15
  int8_t alarmInputState_ = -1;         // -1 unknown, else 0 or 1
  std::map<int32_t, pt::datetime> recordTriggers_;  // host Action -> until-time
  int64_t nowSeconds_ = 0;              // the time taken last (takeTime), Unix seconds: frames and reports
  uint16_t nowMilliseconds_ = 0;        // and its milliseconds
  uint8_t passFrameFlags_ = 0;          // 128 motion, 64 record, for the video frames of this pass
  uint8_t repeatsLogged_ = 0;           // per-packet lines already logged in this session (bit per line)
};
