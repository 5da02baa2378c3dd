// One camera's media side: the RTSP session over TCP, the interleaved
// RTP/H.264 depacketizer, and the camera's current settings in the host's
// scale together with the report elements that the capability report copies.
//
// A member of every pixelproDevice; all of it runs on the processing thread.
//
// Session: DESCRIBE, SETUP of track0, SETUP of track1 (only with audio), PLAY,
// one request at a time on one non-blocking TCP connection; after PLAY the
// connection carries only interleaved frames. Nothing is sent after PLAY; the
// session ends by closing the socket (resetStream), and the device reconnects
// on its own schedule.
//
// Depacketizer: video RTP on channel 0 is checked for sequence, its header
// extension is read for the camera's motion and alarm-input states, and its
// FU-A fragments are joined into one Annex B access unit per marker; audio RTP
// on channel 2 is passed on packet by packet. Every length in the stream is
// outside input: nothing is read or written outside the transfer buffer, the
// packet or the frame buffer, whatever the lengths say.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_sockets.h"
#include "support/pt_datetime.h"
#include "support/zeroed_buffer.h"

class TiXmlElement;

// One motion window in units of 1/10,000 of the picture.
struct motionWindow {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t sensitivity = 0;
};

class pixelproCamera {
 public:
  static constexpr uint32_t transferBufferSize = 65536;
  static constexpr uint32_t frameBufferSize = 2097152;
  // Silence while receiving after which the session is ended.
  static constexpr uint32_t receiveTimeoutMs = 10000;
  // parseInterleaved's answer when an error has ended the session.
  static constexpr uint32_t sessionEnded = 0xFFFFFFFFu;

  // All fields at their initial values, the transfer buffer zeroed, and the
  // default DigPTZ and Schedule report elements created.
  explicit pixelproCamera(uint32_t deviceNumber);
  // Resets the session (partial) and releases what the object owns.
  ~pixelproCamera();
  pixelproCamera(const pixelproCamera&) = delete;
  pixelproCamera& operator=(const pixelproCamera&) = delete;

  // --- RTSP session ---

  // Opens a non-blocking TCP connection to `address` at the RTSP port; sets
  // the last connect attempt and last activity to `now`. True when a socket
  // was obtained; the connect completes later (writable) or fails later
  // (exception set). A socket still open from an earlier call is closed first.
  bool connectStream(const std::string& address, uint32_t now);
  // Adds the socket to the sets as the session's state requires: write and
  // exception sets while a request is due, the read set while receiving.
  // Returns the socket's value, or -1 when there is none.
  int32_t fillStreamSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                            platform::socketSet* exceptSet);
  // One service pass over the sets that select left: receive, send, connect
  // error, receive time-out. `address` goes into the request URL,
  // `credentials` (Base64 of "user:password") into the Authorization header.
  void serviceStream(platform::socketSet* readSet, platform::socketSet* writeSet,
                     platform::socketSet* exceptSet, const std::string& address,
                     const std::string& credentials);
  // Ends the session: closes the socket, forgets the session's progress and
  // depacketizer state, and reports Connected 0 when video had flowed. A full
  // reset also forgets the motion state and clears the connect times, so that
  // the device reconnects on its next pass.
  void resetStream(bool full);

  bool hasSocket() const { return socket != platform::INVALID_SOCKET; }
  // Running: the socket is open and video flows.
  bool running() const { return hasSocket() && streaming; }

  // --- Depacketizer ---

  // Keeps the record holds of a command document's Video/Input elements: an
  // Input with integer Number, Context, Time, Milliseconds, Action and Record
  // holds recording under its Action until Time + Milliseconds (Record 0) or
  // until released (Record not 0).
  void updateRecordTriggers(const TiXmlElement& device);

  // Store a value from the camera and report it to the host when it changed.
  void setMotionState(int8_t value);
  void setAlarmInputState(int8_t value);

  // The tail of a receive pass, for bytes that did not come from the socket:
  // appends as much of `data` as the transfer buffer has room for (one byte
  // always stays free for a NUL), then handles the held data exactly as after
  // a receive. Returns the number of bytes taken.
  uint32_t takeReceived(const uint8_t* data, uint32_t size);

  // Parses the interleaved frames in data[0, size) with the pass's time and
  // flags: delivers audio payloads, assembles and delivers access units.
  // Reads nothing outside the range. Returns the number of bytes consumed
  // (whole frames only), or sessionEnded when an error has reset the session.
  uint32_t parseInterleaved(const uint8_t* data, uint32_t size);

  // --- Session state ---
  uint32_t deviceNumber;                              // put into every event and frame record
  platform::SOCKET socket = platform::INVALID_SOCKET; // the RTSP connection
  bool receiving = false;        // false: a request is due or being sent; true: awaiting or streaming
  bool streaming = false;        // the first key frame of the session has been assembled
  std::unique_ptr<uint8_t[]> transferBuffer;  // request being sent, or data received
  uint32_t transferCount = 0;    // bytes of the request sent, or bytes held
  uint32_t requestLength = 0;    // length of the request text being sent
  uint32_t lastConnectAttempt = 0;  // tick of the last connectStream
  uint32_t lastActivity = 0;        // tick of the last send or non-empty receive
  bool describeDone = false;     // the DESCRIBE response has been taken
  bool audioTrackDone = false;   // the SETUP response of track1 has been taken
  bool playDone = false;         // the PLAY response has been taken; frames follow
  std::string sessionId;         // from the video SETUP response
  std::vector<uint8_t> parameterSets;  // Annex B SPS and PPS from the SDP
  zeroedBuffer frameBuffer;            // access-unit assembly area, 2 MiB while a session runs

  // --- Depacketizer state ---
  uint32_t ssrc = 0;                 // 0: no video packet seen in this session
  uint16_t expectedSequence = 0;     // sequence number the next video packet must carry
  uint32_t frameLength = 0;          // bytes of the access unit assembled so far
  int8_t motionState = -1;           // -1 unknown, else 0 to 15
  int8_t alarmInputState = -1;       // -1 unknown, else 0 or 1
  std::map<int32_t, pt::datetime> recordTriggers;  // host Action -> until-time
  uint32_t passSeconds = 0;          // arrival time of this receive pass, Unix seconds
  uint16_t passMilliseconds = 0;     // and its milliseconds
  uint8_t passFrameFlags = 0;        // 128 motion, 64 record, for the video frames of this pass
  uint8_t repeatsLogged = 0;         // per-packet lines already logged in this session (bit per line)

  // --- Settings in the host's scale ---
  std::string audioInputName = "Audio";
  std::unique_ptr<TiXmlElement> audioSchedule;
  std::string name = "Camera";       // host's camera name; the %s of every log line here
  std::unique_ptr<TiXmlElement> osd;
  std::unique_ptr<TiXmlElement> digPtz;    // default: Presets MaxPresets=16
  std::unique_ptr<TiXmlElement> schedule;  // default: Entry FirstHour=0 LastHour=167 Record=1
  int32_t preMotion = 1000;
  int32_t postMotion = 1000;
  std::string mirrorMode;
  int32_t brightness = -1;
  int32_t contrast = -1;
  int32_t saturation = -1;
  int32_t hue = -1;
  int32_t sharpness = -1;
  bool videoEnabled = true;
  int32_t standard = 5;
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t framerate = 30;
  int32_t quality = 8;
  motionWindow motionWindows[4];
  bool audioEnabled = false;
  bool motorizedLens = false;
  uint16_t rtspPort = 554;

 private:
  uint32_t typeWord;  // the descriptor's type word, read once: frame records carry it

  // Session steps.
  void sendPass(const std::string& address, const std::string& credentials, uint32_t now);
  bool formatRequest(const std::string& address, const std::string& credentials);
  void receivePass(uint32_t now);
  void afterReceive(uint32_t bytes, uint32_t now);
  void takePassTime();
  void takeDescribeResponse();
  void takeParameterSets(const char* value, uint32_t length);
  void takeVideoSetupResponse();
  void takeAudioSetupResponse();
  void takePlayResponse();
  void keepUnconsumed(uint32_t consumed);

  // Lines that a steady stream could repeat for every packet are logged once
  // per media session: true the first time `line` comes up in a session.
  enum class repeatedLine : uint8_t { shortAudio = 1, elementBeyondExtension = 2, emptyPayload = 4, unknownNal = 8 };
  bool firstInSession(repeatedLine line);

  // Depacketizer steps; each returns false when it has reset the session.
  void takeAudioPacket(const uint8_t* rtp, uint32_t length);
  bool takeVideoPacket(const uint8_t* rtp, uint32_t length);
  void walkExtension(const uint8_t* rtp, uint32_t extensionEnd);
  bool appendFragment(const uint8_t* payload, uint32_t size);
  void deliverAccessUnit();
};
