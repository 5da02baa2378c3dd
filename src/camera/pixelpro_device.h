// The camera device: one camera of the family, driven by the manager once per
// I/O pass. It owns the CGI control connection, the camera's setup as last
// read, the relay holds, and the media session (pixelproCamera).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "camera/setup_map.h"
#include "manager/ip_device.h"
#include "media/pixelpro_camera.h"
#include "platform/platform_sockets.h"


class pixelproDevice : public ipDevice {
 public:
  static constexpr uint32_t ioBufferSize = 65536;

  explicit pixelproDevice(uint32_t number);
  ~pixelproDevice() override;

  int32_t prepareSelect(platform::socketSet* readSet, platform::socketSet* writeSet,
                        platform::socketSet* exceptSet) override;
  bool serviceSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                      platform::socketSet* exceptSet) override;
  void onTime(int64_t seconds, uint16_t milliseconds) override;
  void writeDevice(TiXmlElement& devices) override;
  bool configure(const TiXmlElement& device, bool initial) override;
  void handleCommand(const TiXmlElement& device) override;
  void onNtpAddressChanged() override {}

  // --- Control transport ---

  // Builds the request text for `command` and appends it to the queue. A text
  // that would not fit the transfer buffer is not queued (logged).
  void queueRequest(const std::string& command);
  // Base64 of "username:password", built afresh for every request.
  std::string basicCredentials() const;
  // Queues set_setup requests restating each read section that has changes.
  void queueSetupChanges(const setupMap& pendingChanges);
  // Parses and applies the reply held in the transfer buffer; true when the
  // request queue is empty afterwards.
  bool handleReply();
  // Empties the queue and the setup, queues the ten setup queries and closes
  // the control connection.
  void restartControl();
  // Closes the control connection (the queue is kept).
  void closeControl();

  // True when `model` is one of the stepped-frame-rate models.
  bool isSteppedRateModel() const;

  uint32_t number;
  bool enabled = true;
  std::string host;
  std::string username;
  std::string password;
  uint16_t port = 80;
  platform::SOCKET controlSocket = platform::INVALID_SOCKET;
  bool awaitingReply = false;
  std::unique_ptr<char[]> ioBuffer;  // 64 KiB: the request being sent, then the reply
  uint32_t ioCount = 0;
  uint32_t connectTime = 0;
  uint32_t lastActivity = 0;
  std::deque<std::string> requestQueue;
  setupMap cameraSetup;
  bool rate50Hz = false;
  std::string brand;
  std::string model;
  std::string serial;
  std::string firmware;
  int32_t captureMode = -1;
  pixelproCamera media;
  std::string inputName = "Trigger";
  std::string outputName = "Alarm";
  bool inputNormallyClosed = false;
  bool outputNormallyLow = false;
  std::map<int32_t, int64_t> outputHolds;  // host Action -> end time (datetime, -1 = none)
  int32_t outputState = -1;                // 1 useron, 0 useroff, -1 none since restartControl
};
