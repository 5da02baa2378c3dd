/*
 * Checks how handleWriteDocument hands the Device elements of a parsed document to the fake
 * devices installed as numbers 1 and 2 of an ipManager. Elements are routed by their Number
 * attribute when they sit under a Devices element with ID 8257536, either at the top or inside a
 * PTZ element of that same ID, or when they sit under WebServices. Other IDs and unknown numbers
 * are dropped without a record. A document that fails to parse still reaches the handler and
 * leaves one log line.
 */
#include "hostdoc/write_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/host_channel.h"
#include "manager/ip_manager.h"
#include "support/xml_document.h"
#include "testhost/fake_device.h"
#include "testhost/recording_host.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::fakeDevice;
using testhost::recorder;

class WriteDocument : public testing::Test {
 protected:
  testhost::withTestDescriptor testDescriptor;  // first: installed before the other members exist
  WriteDocument() {
    manager.installDevice(1, one);
    manager.installDevice(2, two);
  }
  // The parse result is not checked, so broken text reaches the handler as it is.
  void handle(const std::string& text) {
    xmlDocument document;
    document.parseText(text.data(), text.size());
    handleWriteDocument(manager, document);
  }
  ipManager manager;
  fakeDevice* one = new fakeDevice();
  fakeDevice* two = new fakeDevice();
};

TEST_F(WriteDocument, RoutesDeviceElementsByPathAndId) {
  handle(
      "<Halden>"
      "<PTZ ID=\"8257536\"><Devices ID=\"8257536\"><Device Number=\"1\" Tag=\"ptz\"/></Devices>"
      "<Devices ID=\"1\"><Device Number=\"1\" Tag=\"ptz-wrong-devices\"/></Devices></PTZ>"
      "<PTZ ID=\"5\"><Devices ID=\"8257536\"><Device Number=\"1\" Tag=\"ptz-wrong\"/></Devices></PTZ>"
      "<Devices ID=\"8257536\"><Device Number=\"2\" Tag=\"plain\"/><Device Number=\"12\" Tag=\"missing\"/>"
      "<Device Number=\"1\" Tag=\"plain-1\"/></Devices>"
      "<Devices ID=\"8257537\"><Device Number=\"2\" Tag=\"foreign\"/></Devices>"
      "<WebServices><Device Number=\"2\" Tag=\"web\"/></WebServices>"
      "</Halden>");
  EXPECT_EQ(one->commands, (std::vector<std::string>{"ptz", "plain-1"}));
  EXPECT_EQ(two->commands, (std::vector<std::string>{"plain"}));
  EXPECT_EQ(two->webServices, (std::vector<std::string>{"web"}));
  // The unknown Number 12 and the foreign IDs leave no log line or other record.
  EXPECT_TRUE(recorder::get().all().empty());
}

TEST_F(WriteDocument, WebServicesWithoutDevicesElement) {
  handle("<Halden><WebServices><Device Number=\"1\" Tag=\"w\"/></WebServices></Halden>");
  EXPECT_EQ(one->webServices, (std::vector<std::string>{"w"}));
}

TEST_F(WriteDocument, ParseErrorIsLogged) {
  handle("<Halden><Devices");
  std::vector<std::string> lines = recorder::get().logLines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 tests that the line starts with the prefix.
  EXPECT_EQ(lines[0].rfind("write xml document error ", 0), 0u);
  EXPECT_EQ(recorder::get().ofKind(64)[0].level(), 75u);
}

}  // namespace
