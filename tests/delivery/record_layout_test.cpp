// The record layout that the plug-in, varnholt-host and the test hosts all
// share: since every one of them reads and writes through it, a changed
// offset would pass every other test and break a real host. These are the
// host's offsets, written out.
#include "delivery/record_layout.h"

#include <gtest/gtest.h>

namespace {

namespace layout = recordLayout;

// Each row pairs the constant the code uses with the host's offset written out as a number. The
// table follows the record's fields rather than offset order: the frame block's size and version
// at 40 and 44 sit between the format word at 36 and the level at 48.
TEST(RecordLayout, IsTheHostsLayout) {
  struct field {
    const char* name;
    size_t offset;
    size_t hosts;
  } fields[] = {
      {"record size", layout::hostRecord::size, 0},
      {"record version", layout::hostRecord::version, 4},
      {"record length", layout::hostRecord::length, 8},
      {"record data", layout::hostRecord::data, 16},
      {"record type word", layout::hostRecord::typeWord, 24},
      {"record kind", layout::hostRecord::kind, 32},
      {"record format word", layout::hostRecord::formatWord, 36},
      {"record level", layout::hostRecord::level, 48},
      {"frame block size", layout::hostRecord::frameBlockSize, 40},
      {"frame block version", layout::hostRecord::frameBlockVersion, 44},
      {"frame seconds", layout::hostRecord::seconds, 52},
      {"frame milliseconds", layout::hostRecord::milliseconds, 56},
      {"frame type", layout::hostRecord::frameType, 58},
      {"frame flags", layout::hostRecord::frameFlags, 59},
      {"extra length", layout::hostRecord::extraLength, 60},
      {"extra data", layout::hostRecord::extraData, 64},
      {"status size", layout::hostStatus::size, 0},
      {"status version", layout::hostStatus::version, 4},
      {"status error", layout::hostStatus::error, 8},
      {"Load callback", layout::loadRequest::callback, 16},
      {"Load type word", layout::loadReply::typeWord, 8},
      {"Load video format", layout::loadReply::videoFormat, 12},
      {"Load audio format", layout::loadReply::audioFormat, 16},
      {"Load ptz format", layout::loadReply::ptzFormat, 24},
      {"Load status", layout::loadReply::status, 60},
      {"Unload status", layout::unloadReply::status, 8},
      {"Open status", layout::openReply::status, 12},
      {"Close status", layout::closeReply::status, 8},
      {"Seek status", layout::seekReply::status, 8},
      {"Read flag", layout::readRequest::readFlag, 12},
      {"Read status", layout::readReply::status, 24},
      {"Write read flag", layout::writeRequest::readFlag, 12},
      {"Write length", layout::writeRequest::length, 16},
      {"Write data", layout::writeRequest::data, 24},
      {"Write type word", layout::writeRequest::typeWord, 32},
      {"Write status", layout::writeReply::status, 24},
      {"Write queued", layout::writeReply::queued, 28},
      {"IOCTL command", layout::ioctlRequest::command, 8},
      {"IOCTL length", layout::ioctlRequest::length, 24},
      {"IOCTL data", layout::ioctlRequest::data, 32},
      {"IOCTL status", layout::ioctlReply::status, 12},
      {"IOCTL queued", layout::ioctlReply::queued, 16},
  };
  // The name is streamed with each failure, so a changed offset is reported under its field
  // instead of just the two numbers.
  for (const field& f : fields) EXPECT_EQ(f.offset, f.hosts) << f.name;
  EXPECT_EQ(layout::hostRecord::bytes, 192u);
  // The frame block starts at offset 40 and runs to the end of the record: 40 + 152 = 192.
  EXPECT_EQ(layout::hostRecord::frameBlockBytes, 152u);
  // Extra data starts at 64, so extraDataBytes has to be 128 for 64 + 128 to reach the record's
  // 192 bytes; the video test depends on this when 200 offered bytes are cut to 128.
  EXPECT_EQ(layout::hostRecord::extraData + layout::hostRecord::extraDataBytes, 192u) << "extra data fills the record";
  // The status block is three 4-byte words: size at 0, version at 4 and error at 8, 12 bytes in
  // all.
  EXPECT_EQ(layout::hostStatus::bytes, 12u);
}

}  // namespace
