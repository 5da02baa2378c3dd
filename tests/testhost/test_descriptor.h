// A descriptor of a made-up plug-in, so that the generic layers' tests run
// without the camera family: its own type word, module name and settings
// file, and fake devices from its factory.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "delivery/host_channel.h"
#include "hostdoc/plugin_instance.h"
#include "testhost/fake_device.h"
#include "testhost/recording_host.h"

namespace testhost {

constexpr uint32_t testTypeWord = 0x7e0000;
constexpr char testTypeWordText[] = "8257536";  // testTypeWord in decimal, as documents carry it

class testDescriptor : public ipPluginInstance {
 public:
  uint32_t typeWord() const override { return testTypeWord; }
  std::string moduleName() const override { return "Testplug"; }
  std::string description() const override { return "Test plug-in"; }
  std::string settingsFileName() const override { return "Testplug.xml"; }
  uint32_t videoFormat() const override { return 0x1000048; }
  uint32_t audioFormat() const override { return 0x1000080; }
  uint32_t ptzFormat() const override { return 0x2000010; }
  ipDevice* createDevice(uint32_t number) override { return new (std::nothrow) fakeDevice(nullptr, number); }
  uint32_t defaultPort() const override { return 80; }
  std::string defaultUsername() const override { return "ADMIN"; }
  std::string defaultPassword() const override { return "5813"; }
  bool supportsSecondsPerConnect() const override { return true; }
};

// Points the host's callback at the recorder (cleared) with the identity of
// `descriptor`, as Load does.
inline void attachRecorder(const ipPluginInstance& descriptor = instance()) {
  setHostCallback(&recorder::callback);
  setHostIdentity(descriptor.typeWord(), descriptor.moduleName());
  recorder::get().clear();
}

// A test descriptor installed for the lifetime of the object, with the
// recorder attached; the family's descriptor is back afterwards.
class withTestDescriptor {
 public:
  withTestDescriptor() {
    installInstance(&descriptor);
    attachRecorder(descriptor);
  }
  ~withTestDescriptor() { installInstance(nullptr); }
  withTestDescriptor(const withTestDescriptor&) = delete;
  withTestDescriptor& operator=(const withTestDescriptor&) = delete;

  testDescriptor descriptor;
};

}  // namespace testhost
