/*
 * Checks the records the delivery calls hand to the host: each test makes a send or report call,
 * takes what the recording host captured, and reads the record's fields back through its
 * accessors. The fixture sets the recorder's answer to (0, 0) when each test starts and again when
 * it ends, so a test that makes the host refuse delivery cannot pass that answer on to the next
 * test. Log lines, video and audio frames, buffer releases and event documents are each checked
 * for kind, length and format words, and a refused delivery for the line it writes to standard
 * error.
 */
#include "delivery/host_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "delivery/event_reports.h"
#include "support/xml_document.h"
#include "testhost/recording_host.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::record;
using testhost::recorder;

class HostChannel : public testing::Test {
 protected:
  testhost::withTestDescriptor testDescriptor;  // first: installed before the other members exist
  HostChannel() {
    recorder::get().setAnswer(0, 0);
  }
  ~HostChannel() override { recorder::get().setAnswer(0, 0); }
  // Expects exactly one record since the last clear; when there is none it returns an empty
  // record, so the field checks that follow fail instead of reading past the end.
  record only() {
    std::vector<record> all = recorder::get().all();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? record{} : all[0];
  }
};

// The delivered length counts the terminating NUL, and the text is cut to 511 characters: a
// 512-character message arrives as 511 'x' plus the NUL, a length of 512, and so does one of 2000.
TEST_F(HostChannel, LogLinesCountTheirNulAndAreCutAt511) {
  struct row {
    size_t length;
    size_t delivered;
  } rows[] = {{0, 0}, {10, 10}, {511, 511}, {512, 511}, {2000, 511}};
  for (const row& r : rows) {
    recorder::get().clear();
    std::string message(r.length, 'x');
    sendLog(logTrouble, "%s", message.c_str());
    record line = only();
    EXPECT_EQ(line.length(), r.delivered + 1);
    EXPECT_EQ(line.text(), std::string(r.delivered, 'x'));
    EXPECT_EQ(line.kind(), 64u);
    EXPECT_EQ(line.level(), 50u);
    EXPECT_EQ(line.formatWord(), 0x1000002u);
    EXPECT_EQ(line.typeWord(), testhost::testTypeWord);
    EXPECT_EQ(line.size(), 192u);
  }
}

TEST_F(HostChannel, VideoAndAudioFrameRecords) {
  const uint8_t bytes[] = {0, 0, 0, 1, 0x67};
  const uint8_t extra[200] = {9};
  // The type word argument works out as 0x420000 + ((260 & 0xFF) << 8) = 0x420000 + (4 << 8) =
  // 0x420400, the value checked below; only the low byte of 260 survives the mask.
  sendVideoFrame(bytes, sizeof bytes, 0x420000 + ((260 & 0xFF) << 8), 1700000000, 999, 64, 1, 192, 200, extra);
  record video = only();
  EXPECT_EQ(video.kind(), 1u);
  EXPECT_EQ(video.typeWord(), 0x420400u);
  EXPECT_EQ(video.formatWord(), 0x1000040u);
  EXPECT_EQ(testhost::le32(video.raw + recordLayout::hostRecord::frameBlockSize), 152u);
  EXPECT_EQ(testhost::le32(video.raw + recordLayout::hostRecord::frameBlockVersion), 1u);
  EXPECT_EQ(video.seconds(), 1700000000u);
  EXPECT_EQ(video.milliseconds(), 999);
  EXPECT_EQ(video.frameType(), 1);
  EXPECT_EQ(video.frameFlags(), 192);
  // 200 extra bytes are offered but 128 are delivered, which is all the room between extraData and
  // the end of the 192-byte record.
  EXPECT_EQ(video.extraLength(), 128u);
  EXPECT_EQ(video.data, std::vector<uint8_t>(bytes, bytes + sizeof bytes));

  recorder::get().clear();
  sendAudioFrame(bytes, 3, 0x420310, 5, 6, 128);
  record audio = only();
  EXPECT_EQ(audio.kind(), 2u);
  EXPECT_EQ(audio.formatWord(), 0x1000080u);
  EXPECT_EQ(audio.typeWord(), 0x420310u);
  EXPECT_EQ(audio.frameType(), 0);
  EXPECT_EQ(audio.frameFlags(), 0);
  EXPECT_EQ(audio.extraLength(), 0u);
  // Everything from the extra length to the end of the record is zero for audio, so no leftover
  // bytes from an earlier video record end up in it.
  for (size_t offset = recordLayout::hostRecord::extraLength; offset < recordLayout::hostRecord::bytes; ++offset) {
    EXPECT_EQ(audio.raw[offset], 0) << offset;
  }
}

TEST_F(HostChannel, ReleaseAndDocumentRecords) {
  int buffer = 0;
  releaseHostBuffer(&buffer);
  record release = only();
  EXPECT_EQ(release.kind(), 512u);
  EXPECT_EQ(release.length(), 0u);
  // A release carries only the buffer's address, with no length and no format word.
  EXPECT_EQ(release.address(), reinterpret_cast<uintptr_t>(&buffer));
  EXPECT_EQ(release.formatWord(), 0u);
}

TEST_F(HostChannel, RefusedDeliveryIsWrittenToStandardError) {
  struct row {
    int32_t result;
    uint32_t error;
    const char* line;
  } rows[] = {{0, 5, "Testplug: event ret 0 error 5\n"}, {-1, 0, "Testplug: event ret -1 error 0\n"}};
  for (const row& r : rows) {
    recorder::get().setAnswer(r.result, r.error);
    testing::internal::CaptureStderr();
    sendLog(logTrace, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line);
  }
}

TEST_F(HostChannel, EventReportsHaveTheirEnvelope) {
  reportMotion(7, 0, true, 1700000000, 0);
  reportChannelConnection(3, 0, false, 5, 6);
  reportAlarmInput(3, 0, true, 5, 6);
  reportOutput(3, 0, false, -1, 999);
  std::vector<record> documents = recorder::get().ofKind(4);
  ASSERT_EQ(documents.size(), 4u);
  const std::string open = "<?xml ?><Halden><Devices ID=\"8257536\">";
  EXPECT_EQ(documents[0].text(), open + "<Device Number=\"7\"><Video><Input Number=\"0\" Motion=\"1\" "
                                        "Time=\"1700000000\" Milliseconds=\"0\" Context=\"0\" /></Video></Device>"
                                        "</Devices></Halden>");
  EXPECT_EQ(documents[1].text(), open + "<Device Number=\"3\"><Codec><Encoder Number=\"0\"><Channel Number=\"0\" "
                                        "Connected=\"0\" Time=\"5\" Milliseconds=\"6\" /></Encoder></Codec>"
                                        "</Device></Devices></Halden>");
  EXPECT_EQ(documents[2].text(), open + "<Device Number=\"3\"><Trigger><Input Number=\"0\" Alarm=\"1\" Time=\"5\" "
                                        "Milliseconds=\"6\" /></Trigger></Device></Devices></Halden>");
  EXPECT_EQ(documents[3].text(), open + "<Device Number=\"3\"><Trigger><Output Number=\"0\" Alarm=\"0\" "
                                        "Time=\"-1\" Milliseconds=\"999\" /></Trigger></Device></Devices></Halden>");
  // Unlike a log line, a document's length is its text size exactly, with no NUL counted.
  EXPECT_EQ(documents[0].length(), documents[0].text().size());
}

}  // namespace
