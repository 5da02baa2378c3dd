// One camera's media side: the RTSP session over TCP, the interleaved
// RTP/H.264 depacketizer, and the camera's current settings in the host's
// scale together with the report elements that the capability report copies.
//
// A member of every pixelproDevice; all of it runs on the processing thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_sockets.h"
#include "support/pt_datetime.h"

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

  explicit pixelproCamera(uint32_t deviceNumber);
  // Resets the session (partial) and releases what the object owns.
  ~pixelproCamera();
  pixelproCamera(const pixelproCamera&) = delete;
  pixelproCamera& operator=(const pixelproCamera&) = delete;

  // --- RTSP session ---

  // Opens a non-blocking TCP connection to `address` at the RTSP port; sets
  // the last connect attempt and last activity to `now`. True when a socket
  // was obtained.
  bool connectStream(const std::string& address, uint32_t now);
  // Adds the socket to the sets as the session's state requires; returns the
  // socket's value, or -1 when there is none.
  int32_t fillStreamSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                            platform::socketSet* exceptSet);
  // One service pass: receive, send, connect error, receive time-out.
  void serviceStream(platform::socketSet* readSet, platform::socketSet* writeSet,
                     platform::socketSet* exceptSet, const std::string& address,
                     const std::string& credentials);
  // Ends the session. A full reset also forgets the motion state and lets the
  // device reconnect at once.
  void resetStream(bool full);

  bool hasSocket() const { return socket != platform::INVALID_SOCKET; }
  // Running: the socket is open and video flows.
  bool running() const { return hasSocket() && streaming; }

  // --- Depacketizer ---

  // Keeps the record holds of a command document's Video/Input elements.
  void updateRecordTriggers(const TiXmlElement& device);

  // --- Session state ---
  uint32_t deviceNumber;                              // put into every event and frame record
  platform::SOCKET socket = platform::INVALID_SOCKET; // the RTSP connection
  bool receiving = false;        // false: a request is due or being sent; true: awaiting or streaming
  bool streaming = false;        // the first key frame of the session has been assembled
  std::unique_ptr<uint8_t[]> transferBuffer;  // request being sent, or data received
  uint32_t transferCount = 0;    // bytes of the request sent, or bytes held
  uint32_t lastConnectAttempt = 0;  // tick of the last connectStream
  uint32_t lastActivity = 0;        // tick of the last send or non-empty receive
  bool describeDone = false;
  bool audioTrackDone = false;
  bool playDone = false;
  std::string sessionId;
  std::vector<uint8_t> parameterSets;  // Annex B SPS and PPS from the SDP
  std::vector<uint8_t> frameBuffer;    // access-unit assembly area, 2 MiB while a session runs

  // --- Depacketizer state ---
  uint32_t ssrc = 0;                 // 0: no video packet seen in this session
  uint16_t expectedSequence = 0;
  uint32_t frameLength = 0;          // bytes of the access unit assembled so far
  int8_t motionState = -1;           // -1 unknown, else 0 to 15
  int8_t alarmInputState = -1;       // -1 unknown, else 0 or 1
  std::map<int32_t, pt::datetime> recordTriggers;  // host Action -> until-time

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
  void sendPass();
  void receivePass();
};
