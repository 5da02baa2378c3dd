// The descriptor of this camera family.
#pragma once

#include "hostdoc/plugin_instance.h"

// Describes the family to the host with fixed values: its type word, module and settings-file
// names, and media format words. It also gives the factory that makes a pixelproDevice for each
// camera number.
class pixelproInstance : public ipPluginInstance {
 public:
  uint32_t typeWord() const override { return 0x420000; }
  std::string moduleName() const override { return "Varnholt"; }
  std::string description() const override { return "RiruZiduvOri"; }
  std::string settingsFileName() const override { return "Varnholt.xml"; }
  uint32_t videoFormat() const override { return 0x1000048; }
  uint32_t audioFormat() const override { return 0x1000080; }
  uint32_t ptzFormat() const override { return 0x2000010; }
  // Defined in pixelpro_instance.cpp, together with the three defaults below, whose values come
  // from build settings.
  ipDevice* createDevice(uint32_t number) override;
  uint32_t defaultPort() const override;
  std::string defaultUsername() const override;
  std::string defaultPassword() const override;
  bool supportsSecondsPerConnect() const override { return true; }
};
