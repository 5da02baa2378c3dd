// The camera device: one camera of the family, driven by the manager once per
// I/O pass. It owns the CGI control connection, the camera's setup as last
// read, the relay holds, and the media session (pixelproCamera).
//
// Every operation runs on the processing thread (inside the host's Read, or
// in Open before Read starts); nothing here locks.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/cgi_channel.h"
#include "camera/setup_map.h"
#include "hostdoc/ip_device.h"
#include "media/pixelpro_camera.h"
#include "platform/platform_sockets.h"
#include "support/digest_login.h"


class pixelproDevice : public ipDevice {
 public:
  static constexpr uint32_t ioBufferSize = cgiChannel::bufferSize;

  // Sets the initial values; opens nothing and queues nothing.
  explicit pixelproDevice(uint32_t number);
  // Closes the control connection; the media session closes its own socket.
  ~pixelproDevice() override;

  // Opens or closes the control connection as the state requires, starts or
  // stops the media session, adds the sockets to the sets; returns the
  // highest socket added, or -1.
  int32_t prepareSelect(const passContext& pass, platform::socketSet* readSet, platform::socketSet* writeSet,
                        platform::socketSet* exceptSet) override;
  // Control channel steps (receive, send, connect error, reply time-out), then
  // the media session's; true when a reply was handled and left the request
  // queue empty (the settings file must be rewritten). A closed control
  // channel and a media session without a socket take no step.
  bool serviceSockets(const passContext& pass, platform::socketSet* readSet, platform::socketSet* writeSet,
                      platform::socketSet* exceptSet) override;
  // Ends passed relay holds and writes and reports a relay state change.
  void onTime(const passContext& pass) override;
  // Appends the device's Device element with its limits and capabilities.
  void writeDevice(TiXmlElement& devices) override;
  // Takes over a Device element; true when anything was taken over.
  bool configure(const TiXmlElement& device, bool initial, const passContext& now) override;
  // Record holds, autofocus and relay holds of a command document.
  void handleCommand(const TiXmlElement& device) override;
  void onNtpAddressChanged() override {}

  // --- Control transport ---

  // Builds the request text for `command` and appends it to the queue. A text
  // that would not fit the transfer buffer together with its NUL is not
  // queued; that is logged at level 75 ("%.256s request too long for the
  // transfer buffer", the address cut to 256 characters).
  void queueRequest(const std::string& command);
  // Base64 of "username:password" (formatted into 2,048 bytes, truncating),
  // encoded when the credentials are configured.
  const std::string& basicCredentials() const { return credentials_; }
  // Queues set_setup requests restating each read section that has changes.
  void queueSetupChanges(const setupMap& pendingChanges);
  // Parses and applies one reply text (NUL-ended, as the control channel
  // hands it back); true when the request queue is empty afterwards.
  bool handleReply(const char* text);
  // Empties the queue and the setup, queues the ten setup queries and closes
  // the control connection.
  void restartControl();
  // Closes the control connection (the queue is kept).
  void closeControl() { control_.close(); }
  // The control connection and its request queue, read-only.
  const cgiChannel& control() const { return control_; }

  // --- Extra methods (for testing) ---
  // Forgets the queued requests, as if they had all been answered.
  void TEST_forgetQueuedRequests() { control_.TEST_forgetQueued(); }
  // Takes the front request off the queue, as a finished send does.
  void TEST_takeFrontRequestAsSent() { control_.TEST_takeFrontAsSent(); }
  // Clears Enabled without the restart that a configuration makes: the open
  // connections stay until the next prepareSelect.
  void TEST_disableKeepingConnections() { enabled_ = false; }

  // True when `model` is one of the stepped-frame-rate models.
  bool isSteppedRateModel() const;

  // --- What the device holds, read-only ---
  uint32_t number() const { return number_; }
  bool enabled() const { return enabled_; }
  const std::string& host() const { return host_; }
  // The camera's name in control-channel lines: "192.0.2.10", "192.0.2.10:8080".
  const std::string& controlName() const { return controlName_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  uint16_t port() const { return port_; }
  const setupMap& cameraSetup() const { return cameraSetup_; }
  bool rate50Hz() const { return rate50Hz_; }
  const std::string& brand() const { return brand_; }
  const std::string& model() const { return model_; }
  const std::string& serial() const { return serial_; }
  const std::string& firmware() const { return firmware_; }
  int32_t captureMode() const { return captureMode_; }
  const pixelproCamera& media() const { return media_; }
  const std::string& inputName() const { return inputName_; }
  const std::string& outputName() const { return outputName_; }
  bool inputNormallyClosed() const { return inputNormallyClosed_; }
  bool outputNormallyLow() const { return outputNormallyLow_; }
  const std::map<int32_t, int64_t>& outputHolds() const { return outputHolds_; }
  int32_t outputState() const { return outputState_; }

 private:
  uint32_t number_;                 // the host's camera Number
  bool enabled_ = true;             // host's Enabled; a disabled device keeps no connection
  std::string host_;                // host's ipAddress: the connection target
  std::string controlName_;         // the control channel's log name: host_, ":port" added unless the default port
  std::string username_;            // credentials of the Authorization header
  std::string password_;
  std::string credentials_;         // Base64 of "username_:password_", for every Basic Authorization header
  uint16_t port_ = 80;              // TCP port of the control interface
  setupMap cameraSetup_;            // the camera's setup sections as last read
  bool rate50Hz_ = false;           // frame rates on the 25 base instead of the 30 base
  std::string brand_;               // identity: from the camera's replies or the host's element
  std::string model_;               // the key of the model table
  std::string serial_;
  std::string firmware_;
  int32_t captureMode_ = -1;        // the camera's capture_mode; -1 while unknown
  std::map<std::string, bool> corrections_;  // key corrected since restartControl -> refusal logged
  std::vector<int> loggedStatuses_; // non-2xx status codes logged since restartControl
  digestLogin controlDigest_;       // the Digest challenge the control requests answer, once one came
  pixelproCamera media_;            // RTSP session and the host's media settings
  std::string inputName_ = "Trigger";   // the alarm input's name
  std::string outputName_ = "Alarm";    // the relay output's name
  bool inputNormallyClosed_ = false;    // the alarm input is normally closed
  bool outputNormallyLow_ = false;      // relay driven useron while no action holds it
  std::map<int32_t, int64_t> outputHolds_;  // host Action -> end time (datetime, -1 = none)
  int32_t outputState_ = -1;                // 1 useron, 0 useroff, -1 none since restartControl

  cgiChannel control_{host_, controlName_};  // after both: it connects to host_ and logs with controlName_
  // Logs a reply whose HTTP status is not 2xx, once per control session
  // (until restartControl) and status code; changes nothing else.
  void noteReplyStatus(const char* reply);
  // A 401 reply with a Digest challenge to answer: the request goes to the
  // front of the queue again. True when the reply was taken that way.
  bool takeChallenge(const char* reply);
  // Identity, modes and corrective changes of one reply.
  void applyReply(const setupSection& reply, setupMap& pendingChanges);
  // Asks the camera to set `key` of `section` to `wanted`, once per control
  // session; a later reply that still shows another value logs once instead.
  void correct(const char* section, const char* key, const char* wanted, const std::string& shown,
               setupMap& pendingChanges);
  // Counts the corrections of `corrected` whose section queueSetupChanges
  // restated as asked.
  void noteCorrectionsQueued(const setupMap& corrected);
  // The initial-only identity and frame-rate base of a configuration.
  void takeInitialIdentity(const TiXmlElement& element);
  // Encodes credentials_ from username_ and password_.
  void encodeCredentials();
  // The Trigger element of a configuration.
  void takeTrigger(const TiXmlElement& trigger, bool initial, setupMap& pendingChanges);
};
