// The built plug-in, loaded as a host loads it, serving a fleet of simulated
// cameras: Load, Open, one-second connection pacing, one Device per camera,
// Read on its own thread; and the way back, with the library-wide pacing
// restored for the next test of the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "boundary/plugin_library.h"
#include "camsim/fleet.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"

namespace testhost {

class pluginWithFleet : public testing::Test {
 protected:
  void SetUp() override {
    recorder::get().clear();
    recorder::get().setAnswer(0, 0);
  }
  void TearDown() override {
    stopPlugin();
    library.unloadPlugin();
  }

  // What goes inside the Device element of the camera at `index`; empty for
  // none (the element closes at once).
  virtual std::string deviceChildren(int /*index*/) const { return std::string(); }

  // Load, Open, one-second connection pacing, one Device per camera, Read.
  void startPlugin(const camsim::Fleet& fleet) {
    ASSERT_EQ(library.loadWith(&recorder::callback), 0);
    ASSERT_EQ(library.openPlugin(), 0);
    std::string devices = "<Halden Delta=\"1\"><Devices ID=\"4325376\">";
    for (int i = 0; i < fleet.cameras(); ++i) {
      const std::string children = deviceChildren(i);
      devices += "<Device Number=\"" + std::to_string(i + 1) + "\" ipAddress=\"127.0.0.1\" Port=\"" +
                 std::to_string(fleet.httpPort(i)) + "\" username=\"ADMIN\" password=\"5813\"" +
                 (children.empty() ? "/>" : ">" + children + "</Device>");
    }
    devices += "</Devices></Halden>";
    send(pacing(1));
    send(devices);
    reader_.reset(new readThread(library));
  }

  // Restores the library-wide pacing (the library stays loaded between tests
  // of one process), then stops Read.
  void stopPlugin() {
    if (!reader_) return;
    const std::string& restore = send(pacing(300));
    recorder::get().waitFor(
        [&](const record& r) { return r.kind() == 512 && r.address() == reinterpret_cast<uintptr_t>(restore.data()); },
        5000);
    reader_->stop();
    reader_.reset();
  }

  static std::string pacing(int seconds) {
    return "<Halden Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"" + std::to_string(seconds) +
           "\"/></Server></Servers></Halden>";
  }

  // Buffers are handed over by address and must live until released.
  const std::string& send(const std::string& text) {
    buffers_.push_back(text);
    EXPECT_EQ(library.sendConfiguration(buffers_.back()), 0);
    return buffers_.back();
  }

  pluginLibrary& library = pluginLibrary::get();
  tempDirectory directory;
  std::unique_ptr<readThread> reader_;
  std::list<std::string> buffers_;
};

}  // namespace testhost
