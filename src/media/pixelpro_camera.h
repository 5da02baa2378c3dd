// One camera's media side: the RTSP session (rtspSession), the interleaved
// RTP/H.264 depacketizer with its record triggers and input states
// (rtpDepacketizer), and the camera's current settings in the host's scale
// together with the report elements that the capability report copies.
//
// A member of every pixelproDevice; all of it runs on the processing thread.
// The device drives the session through the operations below; the session
// and the depacketizer keep their state to themselves, and this object ends
// the session (resetStream) whenever either of them meets an error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostdoc/pass_context.h"
#include "media/rtp_depacketizer.h"
#include "media/rtsp_session.h"
#include "platform/platform_sockets.h"

class TiXmlElement;

// The whole picture's width and height in motion-window units.
constexpr int32_t pictureSpan = 10000;

// One motion window in units of 1/10,000 of the picture.
struct motionWindow {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t sensitivity = 0;
};

// The camera's settings in the host's scale, with the report elements that
// the capability report copies. A plain struct: the settings application
// keeps it true to the host's configuration and the camera's replies.
struct cameraSettings {
  // The default DigPTZ and Schedule report elements created.
  cameraSettings();
  // Out of line, where TiXmlElement is complete.
  ~cameraSettings();
  cameraSettings(cameraSettings&&) noexcept;
  cameraSettings& operator=(cameraSettings&&) noexcept;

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
};

class pixelproCamera {
 public:
  static constexpr uint32_t transferBufferSize = rtspSession::transferBufferSize;
  static constexpr uint32_t frameBufferSize = rtpDepacketizer::frameBufferSize;
  // Silence while receiving after which the session is ended.
  static constexpr uint32_t receiveTimeoutMs = rtspSession::receiveTimeoutMs;

  // The transfer buffer zeroed; the settings as given (by default, the
  // defaults). `typeWord` is the host's type word of the camera family, put
  // into every frame record.
  pixelproCamera(uint32_t deviceNumber, uint32_t typeWord, cameraSettings settings = cameraSettings());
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
  // One service pass over the sets that select left, at the pass's time
  // (taken as by takeTime): receive, send, connect error, receive time-out,
  // then the keep-alive when one is due. `address` goes into the request URL,
  // `credentials` (Base64 of "user:password") into the Authorization header.
  void serviceStream(platform::socketSet* readSet, platform::socketSet* writeSet,
                     platform::socketSet* exceptSet, const std::string& address,
                     const std::string& credentials, const passContext& pass);
  // The time of the pass or message being handled: frames, event reports and
  // the receive time-out use it until the next one is taken (a reset by the
  // destructor reports the time taken last).
  void takeTime(const passContext& now) {
    tick_ = now.tick;
    depacketizer_.takeTime(now);
  }
  // Ends the session: closes the socket, forgets the session's progress and
  // depacketizer state, and reports Connected 0 when video had flowed. A full
  // reset also forgets the motion state and clears the connect times. After
  // a full reset, or any reset of a session that had delivered video, the
  // device reconnects on its next pass.
  void resetStream(bool full);

  bool hasSocket() const { return session_.hasSocket(); }
  // Running: the socket is open and video flows.
  bool running() const { return hasSocket() && depacketizer_.streaming(); }
  // The tick of the last connectStream (0 after a full reset).
  uint32_t lastConnectAttempt() const { return session_.lastConnectAttempt(); }
  // A connect may be made at `now`: none since creation or the last full
  // reset, or `interval` ms since the last one.
  bool connectDue(uint32_t now, uint64_t interval) const { return session_.connectDue(now, interval); }

  // --- Depacketizer (rtpDepacketizer states what each one does) ---

  void updateRecordTriggers(const TiXmlElement& device) { depacketizer_.updateRecordTriggers(device); }

  // The tail of a receive pass, for bytes that did not come from the socket:
  // appends as much of `data` as the transfer buffer has room for (one byte
  // always stays free for a NUL), then handles the held data exactly as after
  // a receive, at the time taken last. Returns the number of bytes taken.
  // With `areas`, the bytes are held and parsed in the pass's areas, as a
  // receive pass does.
  uint32_t takeReceived(const uint8_t* data, uint32_t size, const passAreas* areas = nullptr);

  // rtpDepacketizer::parseInterleaved, and the session reset when its result
  // says ended.
  parseResult parseInterleaved(const uint8_t* data, uint32_t size, bool stopAtForeign = false);

  // What the session and the depacketizer hold, read-only.
  const rtspSession& session() const { return session_; }
  const rtpDepacketizer& depacketizer() const { return depacketizer_; }

  // --- Extra methods (for testing) ---
  // For tests, the fuzz entries and benchmarks: the states that a server's
  // responses would have left.
  // Where the PLAY response has just been taken (with the audio track when
  // audio is enabled), with a frame buffer of `frameBytes`.
  void TEST_assumePlaying(const std::string& sessionId, size_t frameBytes = frameBufferSize);
  // Where sendPass leaves a session whose request went out whole: the frame
  // buffer allocated, the transfer buffer empty, receiving.
  void TEST_assumeRequestSent(size_t frameBytes = frameBufferSize);
  // The session and the depacketizer, for their own test hooks.
  rtspSession& TEST_session() { return session_; }
  rtpDepacketizer& TEST_depacketizer() { return depacketizer_; }

  const uint32_t deviceNumber;  // put into every event and frame record

  // The host-facing settings: changed by the settings application only, read
  // by the capability report and the session (name, audio, RTSP port).
  const cameraSettings& settings() const { return settings_; }
  cameraSettings& mutableSettings() { return settings_; }

 private:
  // Lends the pass's areas to the session and the depacketizer for one
  // receive operation and settles both when it ends, however it ends.
  class areaLoan;
  void afterReceive(uint32_t bytes);
  // The session's response for its current stage, or the interleaved frames.
  void takeResponse();
  // The interleaved frames held, with the RTSP messages between them skipped.
  void takeInterleaved();

  // Before the session and the depacketizer: both keep a reference to the
  // camera's name.
  cameraSettings settings_;
  rtspSession session_;
  rtpDepacketizer depacketizer_;
  uint32_t tick_ = 0;  // the tick of the time taken last (takeTime)
};
