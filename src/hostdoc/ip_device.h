// The abstract device: one camera in the manager's table.
//
// The manager and the document code drive a device only through these
// operations, all on the processing thread. Operations after handleCommand
// have neutral base behaviour. An operation that runs timers, paces
// connections or sends timed reports is handed the loop's context (the time
// read once by the loop and the plug-in-wide settings) and reads no clock.
#pragma once

#include <cstdint>

#include "hostdoc/pass_context.h"
#include "platform/platform_sockets.h"

class TiXmlElement;

// A base without behaviour in this plug-in.
class ConfigMode {
 public:
  virtual ~ConfigMode() = default;
};

class ipDevice : public ConfigMode {
 public:
  ~ipDevice() override = default;

  // Starts or ends connections as the device's state requires, adds the
  // sockets it wants watched, and returns the highest socket value it added,
  // or -1 when it added none.
  virtual int32_t prepareSelect(const passContext& pass, platform::socketSet* readSet,
                                platform::socketSet* writeSet, platform::socketSet* exceptSet) = 0;
  // Services the sockets that select left in the sets; true when the settings
  // file should be rewritten.
  virtual bool serviceSockets(const passContext& pass, platform::socketSet* readSet,
                              platform::socketSet* writeSet, platform::socketSet* exceptSet) = 0;
  // The per-pass tick, at the time read after select.
  virtual void onTime(const passContext& pass) = 0;
  // Appends the device's element to the settings document's Devices element.
  virtual void writeDevice(TiXmlElement& devices) = 0;
  // Takes over a Device element of a configuration document; true when
  // something changed that must be saved. `now`: the time the document is
  // handled at (a session it ends reports that time).
  virtual bool configure(const TiXmlElement& device, bool initial, const passContext& now) = 0;
  // A Device element of a Write command document.
  virtual void handleCommand(const TiXmlElement& device) = 0;
  virtual void handleWebServices(const TiXmlElement& device);
  virtual void writeAnalytics(TiXmlElement& analytics);
  virtual bool configureAnalytics(const TiXmlElement& device, bool initial);
  // Device data from Write (buffer, length, low byte of the type word).
  virtual void handleData(const void* data, uint32_t length, uint8_t type);
  virtual void onNtpAddressChanged() = 0;
};
