// The plug-in as a host sees it: the built shared library, its exports and
// the records that cross its callback.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boundary/plugin_library.h"
#include "delivery/record_layout.h"
#include "testhost/recording_host.h"
#include "testhost/shared_library.h"
#include "testhost/temp_dir.h"

namespace {

using testhost::hostRecords;
using testhost::pluginLibrary;
using testhost::record;
using testhost::recorder;

// Each test starts with an empty recorder whose callback answers (0, 0) and ends by unloading the
// plug-in; pluginLibrary::get() hands every test the same library object.
class Boundary : public testing::Test {
 protected:
  void SetUp() override {
    recorder::get().clear();
    recorder::get().setAnswer(0, 0);
  }
  // A test that never loaded makes unloadPlugin return -1, which is ignored here.
  void TearDown() override { library.unloadPlugin(); }

  pluginLibrary& library = pluginLibrary::get();
  testhost::tempDirectory directory;
};

TEST_F(Boundary, ExportsExactlyTheEightEntryPoints) {
  std::set<std::string> names;
  // exportedNames lists the library's exports; without the nm tool the test is skipped rather than
  // failed.
  if (!testhost::exportedNames(VARNHOLT_PLUGIN_PATH, library.handle(), names)) GTEST_SKIP() << "nm not available";
  // The match is exact: an extra exported symbol fails as much as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"Close", "IOCTL", "Load", "Open", "Read", "Seek", "Unload", "Write"}));
}

TEST_F(Boundary, LoadFillsTheReplyFromTheDescriptor) {
  hostRecords records;
  records.put64(records.request, recordLayout::loadRequest::callback, reinterpret_cast<uintptr_t>(&recorder::callback));
  // Every reply byte starts as 0xEE, so a word the plug-in leaves alone reads 0xEEEEEEEE, as the
  // entry for offset 48 checks.
  records.fillReply(0xEE);
  library.load(records.request, records.reply);
  namespace reply = recordLayout::loadReply;
  struct field {
    size_t offset;
    uint32_t value;
  } fields[] = {{reply::typeWord, 0x420000}, {reply::videoFormat, 0x1000048}, {reply::audioFormat, 0x1000080},
                {reply::fixed20, 0x3000010}, {reply::ptzFormat, 0x2000010},   {reply::fixed28, 0},
                {reply::fixed32, 0},         {reply::fixed36, 0x1000010},     {reply::fixed40, 0},
                {reply::fixed44, 0},         {reply::fixed52, 0x1010000},     {reply::status, 0},
                {48, 0xEEEEEEEE}};  // the word at 48 is not written
  for (const field& f : fields) EXPECT_EQ(records.replyWord(f.offset), f.value) << "offset " << f.offset;
  EXPECT_EQ(records.reply[reply::fixed56], 0);
  EXPECT_EQ(records.reply[reply::fixed56 + 1], 0);
  // fixed56 is a 16-bit field: its two bytes are zero and the third keeps the 0xEE fill, so the
  // write stops there.
  EXPECT_EQ(records.reply[reply::fixed56 + 2], 0xEE);  // a u16: the byte after it is not written
}

TEST_F(Boundary, RefusalsReportMinusOneAndQueueNothing) {
  // With a callback but no Open, Seek is refused, and so is a Read whose request leaves readFlag
  // at 0.
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  EXPECT_EQ(library.call(library.seek, recordLayout::seekReply::status), -1);
  hostRecords read;  // readFlag 0
  library.read(read.request, read.reply);
  EXPECT_EQ(read.status(recordLayout::readReply::status), -1);
  const char text[] = "<x/>";
  uint32_t queued = 0;
  // An accepted write that is not queued leaves queued at 0xABCD; a write that is queued gives 1,
  // as in ReadHandlesQueuedBuffersAndReleasesThem.
  EXPECT_EQ(library.sendWrite(nullptr, 0, 0x420000, &queued), 0);  // own type word: accepted, ignored
  EXPECT_EQ(queued, 0xABCDu);
  EXPECT_EQ(library.sendWrite(text, 4, 0x430500, &queued), 0);  // another family's device
  EXPECT_EQ(queued, 0xABCDu);
  // A zero length or a null data pointer is refused with -1.
  EXPECT_EQ(library.sendWrite(text, 0, 0, &queued), -1);
  EXPECT_EQ(library.sendWrite(nullptr, 4, 0, &queued), -1);
  // A write request with readFlag set to 1 is refused even though its length and data are valid.
  hostRecords readFlagged;
  readFlagged.put32(readFlagged.request, recordLayout::writeRequest::length, 4);
  readFlagged.put64(readFlagged.request, recordLayout::writeRequest::data, reinterpret_cast<uintptr_t>(text));
  readFlagged.request[recordLayout::writeRequest::readFlag] = 1;
  library.write(readFlagged.request, readFlagged.reply);
  EXPECT_EQ(readFlagged.status(recordLayout::writeReply::status), -1);
  // Configurations sent with the second argument 1, or 2 with empty text, are refused with -1.
  EXPECT_EQ(library.sendConfiguration("<Halden/>", 1), -1);
  EXPECT_EQ(library.sendConfiguration("", 2), -1);
  // Nothing was queued: a Read after Close sends only its exit line.
  library.closePlugin();
  // A Read after Close returns at once; a release record (kind 512) would show a queued buffer,
  // and there must be none.
  testhost::readThread(library).stop();
  EXPECT_TRUE(recorder::get().ofKind(512).empty());
}

TEST_F(Boundary, EntryPointsWithoutAManagerFail) {
  // Without Load there is no manager, so each of these entry points returns -1.
  EXPECT_EQ(library.openPlugin(), -1);
  EXPECT_EQ(library.closePlugin(), -1);
  EXPECT_EQ(library.unloadPlugin(), -1);
  EXPECT_EQ(library.sendConfiguration("<Halden/>"), -1);
  const char text[] = "<x/>";
  EXPECT_EQ(library.sendWrite(text, 4, 0), -1);
}

TEST_F(Boundary, OpenSendsModuleThenSettingsAndWritesTheFile) {
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  // Kind 256 records are documents sent to the host; Open sends exactly two, the module
  // description first and the settings second.
  std::vector<record> documents = recorder::get().ofKind(256);
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0].text(),
            "<?xml ?><Halden Delta=\"0\"><Modules><Module Name=\"Varnholt\" ID=\"4325376\" Version=\"" VARNHOLT_VERSION
            "\" /></Modules></Halden>");
  const std::string settings =
      "<?xml ?><Halden Delta=\"0\"><Devices ID=\"4325376\" Description=\"RiruZiduvOri\" MaxDevices=\"255\" "
      "DefaultUsername=\"ADMIN\" DefaultPassword=\"5813\" SecondsPerConnect=\"300\" DefaultPort=\"80\" />"
      "</Halden>";
  EXPECT_EQ(documents[1].text(), settings);
  // Both documents carry the same header: 192 bytes, version 1, the plug-in's type word, one
  // format word, a length equal to the data, and a 12-byte version-1 status block.
  for (const record& r : documents) {
    EXPECT_EQ(r.size(), 192u);
    EXPECT_EQ(r.version(), 1u);
    EXPECT_EQ(r.typeWord(), 0x420000u);
    EXPECT_EQ(r.formatWord(), 0x1000010u);
    EXPECT_EQ(r.length(), r.data.size());
    EXPECT_EQ(r.statusSize, 12u);
    EXPECT_EQ(r.statusVersion, 1u);
  }
  // The file holds the settings printed with a four-space indent and line feeds, and the save
  // leaves no .pending or .bak file behind.
  EXPECT_EQ(testhost::readFile("Varnholt.xml"),
            "<?xml ?>\n<Halden Delta=\"0\">\n    <Devices ID=\"4325376\" Description=\"RiruZiduvOri\" "
            "MaxDevices=\"255\" DefaultUsername=\"ADMIN\" DefaultPassword=\"5813\" SecondsPerConnect=\"300\" "
            "DefaultPort=\"80\" />\n</Halden>\n");
  EXPECT_FALSE(testhost::fileExists("Varnholt.xml.pending"));
  EXPECT_FALSE(testhost::fileExists("Varnholt.xml.bak"));
}

TEST_F(Boundary, UnreadableSettingsFileWithoutBackupGivesWayToTheDefaultsAtOpen) {
  // The file is cut off inside a tag, so it cannot be parsed, and there is no backup to fall back
  // on.
  testhost::writeFile("Varnholt.xml", "<?xml ?>\n<Halden Delta=\"0\"><Devices ID=\"4325376\" SecondsPerConnect=\"7\"");
  ASSERT_FALSE(testhost::fileExists("Varnholt.xml.bak"));
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  std::vector<record> documents = recorder::get().ofKind(256);
  ASSERT_EQ(documents.size(), 2u);
  // Open still succeeds with the default SecondsPerConnect of 300 rather than the 7 in the broken
  // file, and rewrites the file with the defaults.
  EXPECT_NE(documents[1].text().find("SecondsPerConnect=\"300\""), std::string::npos) << documents[1].text();
  EXPECT_EQ(testhost::readFile("Varnholt.xml"),
            "<?xml ?>\n<Halden Delta=\"0\">\n    <Devices ID=\"4325376\" Description=\"RiruZiduvOri\" "
            "MaxDevices=\"255\" DefaultUsername=\"ADMIN\" DefaultPassword=\"5813\" SecondsPerConnect=\"300\" "
            "DefaultPort=\"80\" />\n</Halden>\n");
  EXPECT_FALSE(testhost::fileExists("Varnholt.xml.bak"));
  // Kind 64 records are log lines; none may reach level 50, so the unreadable file is not reported
  // as trouble.
  for (const record& r : recorder::get().ofKind(64)) EXPECT_LT(r.level(), 50u) << "not reported: " << r.text();
}

TEST_F(Boundary, ReadHandlesQueuedBuffersAndReleasesThem) {
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  // The configuration lacks its closing '>' and cannot be parsed, yet it is queued and released
  // like any other.
  const std::string broken = "<Halden Delta=\"1\"";
  const char data[] = {1, 2, 3};
  uint32_t queued = 0;
  ASSERT_EQ(library.sendConfiguration(broken), 0);
  // A write to device 7, which is not configured, is still queued (queued = 1) and released by
  // Read.
  ASSERT_EQ(library.sendWrite(data, sizeof data, 0x420700, &queued), 0);  // device 7 does not exist
  EXPECT_EQ(queued, 1u);
  {
    testhost::readThread reader(library);
    // The broken configuration was queued first, so the release of the write's data means both
    // buffers have been handled.
    ASSERT_TRUE(recorder::get().waitFor(
        [&](const record& r) { return r.kind() == 512 && r.address() == reinterpret_cast<uintptr_t>(data); },
        5000));
    EXPECT_EQ(reader.stop(), 0);
  }
  std::vector<record> releases = recorder::get().ofKind(512);
  ASSERT_EQ(releases.size(), 2u);
  // Releases come in queue order; the configuration's release carries its buffer address, zero
  // length and format, and the plug-in's type word.
  EXPECT_EQ(releases[0].address(), reinterpret_cast<uintptr_t>(broken.data()));
  EXPECT_EQ(releases[0].length(), 0u);
  EXPECT_EQ(releases[0].formatWord(), 0u);
  EXPECT_EQ(releases[0].typeWord(), 0x420000u);
  std::vector<std::string> lines = recorder::get().logLines();
  ASSERT_FALSE(lines.empty());
  // Read logs the parse failure first and its own exit line last.
  EXPECT_EQ(lines.front().rfind("config xml document error ", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back(), "Plug-in Read thread exiting.");
  for (const record& r : recorder::get().ofKind(64)) {
    // A log record's length counts the text's terminating NUL.
    EXPECT_EQ(r.length(), r.text().size() + 1);
    EXPECT_EQ(r.formatWord(), 0x1000002u);
  }
}

// With no Read running, 1000 queued writes raise no warning, the 1001st raises one at level 100,
// later ones raise none, and the 5001st blocks until a Read drains the queue.
TEST_F(Boundary, StallWarningOncePastOneThousandAndBlockingAtFiveThousand) {
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  const char data[] = "<x/>";
  auto stallWarnings = [] {
    int count = 0;
    for (const record& r : recorder::get().ofKind(64)) {
      if (r.text() == "The plug-in appears to have stalled." && r.level() == 100) ++count;
    }
    return count;
  };
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(library.sendWrite(data, 4, 0), 0);
  EXPECT_EQ(stallWarnings(), 0);
  ASSERT_EQ(library.sendWrite(data, 4, 0), 0);
  EXPECT_EQ(stallWarnings(), 1);
  for (int i = 1001; i < 5000; ++i) ASSERT_EQ(library.sendWrite(data, 4, 0), 0);
  EXPECT_EQ(stallWarnings(), 1);
  std::atomic<bool> posted{false};
  // The 5001st write runs on its own thread because it blocks; posted stays false until the queue
  // has room.
  std::thread poster([&] {
    library.sendWrite(data, 4, 0);
    posted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(posted.load());  // the 5001st waits for the loop
  {
    testhost::readThread reader(library);
    poster.join();
    EXPECT_TRUE(posted.load());
    size_t releases = 0;
    // The counter ends the wait at the 5001st release, one for each write including the one that
    // blocked.
    ASSERT_TRUE(recorder::get().waitFor([&](const record& r) { return r.kind() == 512 && ++releases == 5001; },
                                        20000));
  }
  // Draining the queue does not repeat the warning.
  EXPECT_EQ(stallWarnings(), 1);
}

TEST_F(Boundary, CloseBeforeReadMakesReadReturnAtOnce) {
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  // Close before any Read makes the later Read return 0 at once, logging only its exit line.
  ASSERT_EQ(library.closePlugin(), 0);
  EXPECT_EQ(testhost::readThread(library).stop(), 0);
  EXPECT_EQ(recorder::get().logLines(), std::vector<std::string>{"Plug-in Read thread exiting."});
}

TEST_F(Boundary, NullCallbackNeverCrashes) {
  // With a null callback every entry point still succeeds and nothing is recorded, not even the
  // error of the text that is not XML.
  ASSERT_EQ(library.loadWith(nullptr), 0);
  EXPECT_EQ(library.openPlugin(), 0);
  EXPECT_EQ(library.sendConfiguration("not xml"), 0);
  testhost::readThread(library).stop();
  EXPECT_TRUE(recorder::get().all().empty());
}

}  // namespace

namespace {

// `levels` nested copies of `open`, after `prefix`, as one configuration.
std::string nestedDocument(const std::string& prefix, const std::string& open, int levels) {
  std::string text = prefix;
  // Reserving the full size first saves repeated reallocation for the 60000-level documents.
  text.reserve(prefix.size() + open.size() * static_cast<size_t>(levels));
  for (int i = 0; i < levels; ++i) text += open;
  return text;
}

}  // namespace

// Documents nested far past the limit reach Read (on the host's 1 MiB stack)
// through IOCTL in forms that a scan with other rules than TinyXML's would
// not see as elements; every one is refused with the depth description, the
// loop lives and the next document is handled.
TEST_F(Boundary, DeeplyNestedDocumentsAreRefusedOnTheHostStack) {
  ASSERT_EQ(library.loadWith(&recorder::callback), 0);
  ASSERT_EQ(library.openPlugin(), 0);
  // A tag name that starts with a byte above 0x7F, which a scan that takes only ASCII letters as
  // names would not count as an element.
  const std::string e9 = "\xc3\xa9";  // U+00E9 in UTF-8
  std::vector<std::string> documents;
  for (int levels : {6000, 60000}) {
    // Each depth comes in three forms: after a version-1.0 declaration, with no declaration, and
    // after a declaration that names nothing.
    documents.push_back(nestedDocument("<?xml version=\"1.0\"?>", "<" + e9 + ">", levels));
    documents.push_back(nestedDocument("", "<" + e9 + ">", levels));
    documents.push_back(nestedDocument("<?xml >", "<e>", levels));
  }
  const std::string fine = "<Halden Delta=\"1\"><Devices ID=\"4325376\"/></Halden>";
  // All six deep documents and the fine one are queued before Read starts, so the Read thread
  // handles them one after another.
  for (const std::string& text : documents) ASSERT_EQ(library.sendConfiguration(text), 0);
  ASSERT_EQ(library.sendConfiguration(fine), 0);
  {
    testhost::readThread reader(library);
    // The fine document is queued last, so its release means every deep document has been handled.
    ASSERT_TRUE(recorder::get().waitFor(
        [&](const record& r) { return r.kind() == 512 && r.address() == reinterpret_cast<uintptr_t>(fine.data()); },
        20000));
    EXPECT_EQ(reader.stop(), 0);
  }
  int refusals = 0;
  for (const record& r : recorder::get().ofKind(64)) {
    if (r.text() == "config xml document error Elements nested too deeply (exceeds the configured maximum parse "
                   "depth).") {
      EXPECT_EQ(r.level(), 75);
      ++refusals;
    }
  }
  // There is one refusal per deep document, and one release for each document plus the fine one,
  // so the loop survived every refusal.
  EXPECT_EQ(refusals, static_cast<int>(documents.size()));
  EXPECT_EQ(recorder::get().ofKind(512).size(), documents.size() + 1);
}
