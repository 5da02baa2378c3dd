// The plug-in descriptor: which plug-in this is, its defaults, its feature
// switches, its device factory and its hooks.
//
// The generic layer defines the interface with neutral defaults; a camera
// family derives from it. Everything reaches the descriptor in use through
// instance() and never names the concrete class; tests install their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform_sockets.h"

class ipDevice;

class ipPluginInstance {
 public:
  virtual ~ipPluginInstance() = default;

  virtual uint32_t typeWord() const = 0;
  virtual std::string moduleName() const = 0;
  virtual std::string oemDescription(uint32_t index) const;
  virtual std::string description() const = 0;
  virtual std::string settingsFileName() const = 0;
  virtual uint32_t videoFormat() const = 0;
  virtual uint32_t audioFormat() const = 0;
  virtual uint32_t ptzFormat() const = 0;
  // A new device object for `number`, owned by the caller; null on failure.
  virtual ipDevice* createDevice(uint32_t number) = 0;
  virtual uint32_t defaultPort() const = 0;
  virtual std::string oemUsername(uint32_t index) const;
  virtual std::string defaultUsername() const = 0;
  virtual std::string oemPassword(uint32_t index) const;
  virtual std::string defaultPassword() const = 0;
  virtual int32_t httpConfigOption() const;
  // Pauses 10 ms, then waits in select with a time-out of 1 s; select's result.
  virtual int32_t selectSockets(int32_t count, platform::socketSet* readSet, platform::socketSet* writeSet,
                                platform::socketSet* exceptSet);
  virtual bool supportsAnalytics() const;
  virtual bool supportsMetadata() const;
  virtual uint32_t oemCount() const;
  virtual bool supportsSecondsPerConnect() const;
  virtual int32_t prepareOwnSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                                    platform::socketSet* exceptSet);
  virtual bool serviceOwnSockets(platform::socketSet* readSet, platform::socketSet* writeSet,
                                 platform::socketSet* exceptSet);
  virtual void onOpen();
  virtual void onClose();
  virtual void onUnload();
  virtual void onDeviceRemoved(uint32_t number);

  // The module's release, four dot-separated numbers.
  std::string moduleVersion() const;
};

// The descriptor in use: the camera family's unless a test installed another.
ipPluginInstance& instance();

// Installs `descriptor` as the one in use; null restores the family's.
// Not synchronised with readers beyond an atomic pointer swap: install before
// the code under test runs.
void installInstance(ipPluginInstance* descriptor);

// The camera family's descriptor, created on first use and living until the
// library is unloaded; defined by the family.
ipPluginInstance& familyInstance();
