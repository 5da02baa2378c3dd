/*
 * Tests safeSave and safeLoad, which replace a settings file through a ".pending" file and a
 * ".bak" swap, and rewriteSettings, which saves the manager's settings as Varnholt.xml.
 * faultyFiles stands in for the file calls: it can fail the nth call of one kind, cut a write
 * short, or refuse to read one named file. Each test then checks which files remain, the
 * document's error id and description, and the recorder's log records. From the failure rows, a
 * save's steps are create, write, flush, delete .bak, rename s.xml to .bak and rename .pending to
 * s.xml; no .bak is left after a save that succeeds.
 */
#include "hostdoc/settings_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/host_channel.h"
#include "manager/ip_manager.h"
#include "support/xml_document.h"
#include "testhost/faulty_files.h"
#include "testhost/recording_host.h"
#include "testhost/temp_dir.h"
#include "testhost/test_descriptor.h"

namespace {

using testhost::faultyFiles;
using testhost::fileCall;
using testhost::fileExists;
using testhost::readFile;
using testhost::recorder;
using testhost::writeFile;

const char oldContent[] = "<?xml ?>\n<Halden Delta=\"0\" old=\"1\" />\n";

xmlDocument newDocument() {
  xmlDocument document;
  // Parsed in compact form; the save writes the indented form checked at the next test's read.
  const char text[] = "<?xml ?><Halden Delta=\"0\" new=\"1\"/>";
  document.parseText(text, sizeof text - 1);
  return document;
}

class SettingsFile : public testing::Test {
 protected:
  testhost::withTestDescriptor testDescriptor;  // first: installed before the other members exist
  SettingsFile() {
  }
  testhost::tempDirectory directory;
};

TEST_F(SettingsFile, SaveReplacesTheFileAndLeavesNoTemporaries) {
  writeFile("s.xml", oldContent);
  xmlDocument document = newDocument();
  ASSERT_TRUE(safeSave(document, "s.xml"));
  EXPECT_EQ(readFile("s.xml"), "<?xml ?>\n<Halden Delta=\"0\" new=\"1\" />\n");
  EXPECT_FALSE(fileExists("s.xml.pending"));
  EXPECT_FALSE(fileExists("s.xml.bak"));
}

TEST_F(SettingsFile, EveryFailingStepKeepsTheOldFileAndRemovesPending) {
  struct row {
    const char* name;
    fileCall call;
    int nth;
    const char* failure;
  } rows[] = {
      {"create", fileCall::create, 1, "create error 13"},
      {"write", fileCall::write, 1, "write error 13"},
      {"flush before the swap", fileCall::flush, 1, "close error 13"},
      {"delete .bak", fileCall::remove, 1, "xml file swap failed"},
      {"rename to .bak", fileCall::rename, 1, "xml file swap failed"},
      {"rename .pending", fileCall::rename, 2, "xml file swap failed"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    writeFile("s.xml", oldContent);
    faultyFiles files;
    // Only the nth call of that kind fails: rename 1 moves s.xml to .bak and rename 2 moves
    // .pending to s.xml.
    files.failNth(r.call, r.nth, EACCES);
    xmlDocument document = newDocument();
    EXPECT_FALSE(safeSave(document, "s.xml"));
    // Error id 2 for every step, whichever call failed.
    EXPECT_EQ(document.errorId(), 2);
    // Create, write and flush give the step and the error number (EACCES shows as 13); the three
    // swap steps give only "xml file swap failed", and the step is in the log line.
    EXPECT_STREQ(document.errorDescription(), r.failure);
    // Even when the failure comes after s.xml was renamed to .bak, the old content is back in
    // s.xml.
    EXPECT_EQ(readFile("s.xml"), oldContent);
    EXPECT_FALSE(fileExists("s.xml.pending"));
    EXPECT_FALSE(fileExists("s.xml.bak"));
  }
}

TEST_F(SettingsFile, ShortWriteIsAFailure) {
  writeFile("s.xml", oldContent);
  faultyFiles files;
  // Every write stores at most 10 bytes; the expected total is the indented print's length, which
  // is the size the save tries to write.
  files.shortWrite(10);
  xmlDocument document = newDocument();
  EXPECT_FALSE(safeSave(document, "s.xml"));
  std::string expected = "only wrote 10 of " + std::to_string(document.printIndented().size()) + " bytes";
  EXPECT_EQ(document.errorDescription(), expected);
  EXPECT_EQ(readFile("s.xml"), oldContent);
  EXPECT_FALSE(fileExists("s.xml.pending"));
}

TEST_F(SettingsFile, SaveWithoutAnOldFile) {
  xmlDocument document = newDocument();
  EXPECT_TRUE(safeSave(document, "s.xml"));
  EXPECT_TRUE(fileExists("s.xml"));
  EXPECT_FALSE(fileExists("s.xml.bak"));
}

TEST_F(SettingsFile, ReadOnlyDirectoryKeepsTheFileAndTheHostStillGetsTheDocument) {
  // Where the directory's permissions do not stop a create, an injected create failure plays the
  // same part.
  if (!testhost::directoryPermissionsApply()) {
    // Root, and Windows, create files in a read-only directory: make the
    // create fail instead.
    faultyFiles files;
    files.failNth(fileCall::create, 1, EACCES);
    writeFile("Varnholt.xml", oldContent);
    ipManager manager;
    // The save fails, but one kind-256 record still reaches the host.
    rewriteSettings(manager);
    EXPECT_EQ(readFile("Varnholt.xml"), oldContent);
    EXPECT_EQ(recorder::get().ofKind(256).size(), 1u);
    return;
  }
  writeFile("Varnholt.xml", oldContent);
  // Read and search only: the old file can be read, but no .pending can be created beside it.
  std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  ipManager manager;
  rewriteSettings(manager);
  EXPECT_EQ(readFile("Varnholt.xml"), oldContent);
  EXPECT_EQ(recorder::get().ofKind(256).size(), 1u);
  EXPECT_FALSE(fileExists("Varnholt.xml.pending"));
}

TEST_F(SettingsFile, CreateErrorCarriesThePlatformsOwnNumber) {
  // A folder that does not exist: CreateFileA answers ERROR_PATH_NOT_FOUND,
  // open() answers ENOENT.
#if defined(_WIN32)
  const char* expected = "create error 3";
#else
  const char* expected = "create error 2";
#endif
  xmlDocument document = newDocument();
  EXPECT_FALSE(safeSave(document, "no-such-folder/s.xml"));
  EXPECT_STREQ(document.errorDescription(), expected);
}

TEST_F(SettingsFile, LoadFallsBackToTheBackup) {
  // s.xml cannot be parsed, so the load uses .bak, copies it back as s.xml and removes .bak.
  writeFile("s.xml", "<Halden");  // unparsable
  writeFile("s.xml.bak", oldContent);
  xmlDocument document;
  ASSERT_TRUE(safeLoad(document, "s.xml"));
  EXPECT_NE(document.FirstChildElement("Halden")->Attribute("old"), nullptr);
  EXPECT_EQ(readFile("s.xml"), oldContent);
  EXPECT_FALSE(fileExists("s.xml.bak"));
}

TEST_F(SettingsFile, MissingFileFallsBackToTheBackup) {
  writeFile("s.xml.bak", oldContent);
  xmlDocument document;
  ASSERT_TRUE(safeLoad(document, "s.xml"));
  EXPECT_EQ(readFile("s.xml"), oldContent);
}

TEST_F(SettingsFile, GoodFileDiscardsALeftoverBackup) {
  writeFile("s.xml", oldContent);
  // A stale backup beside a good file is deleted by the load.
  writeFile("s.xml.bak", "<Halden stale=\"1\"/>");
  xmlDocument document;
  ASSERT_TRUE(safeLoad(document, "s.xml"));
  EXPECT_FALSE(fileExists("s.xml.bak"));
}

TEST_F(SettingsFile, EmptyOrMissingFilesFailToLoad) {
  xmlDocument document;
  EXPECT_FALSE(safeLoad(document, "s.xml"));
  writeFile("s.xml", "");
  EXPECT_FALSE(safeLoad(document, "s.xml"));
  // loadFile on an empty file gives its own "Error document empty." description.
  EXPECT_FALSE(document.loadFile("s.xml"));
  EXPECT_STREQ(document.errorDescription(), "Error document empty.");
}

// A settings file (or backup) that is there but cannot be read is never
// deleted: the save that replaces it keeps it as ".unreadable".
TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideByTheSaveThatReplacesIt) {
  const std::string unreadableContent = "<?xml ?>\n<Halden Delta=\"0\" unreadable=\"1\" />\n";
  struct row {
    const char* name;
    const char* file;         // content of s.xml, null when absent
    const char* backup;       // content of s.xml.bak, null when absent
    const char* olderAside;   // an older s.xml.unreadable
    const char* failing;      // the name that cannot be read
    bool loads;               // safeLoad finds a document (the backup)
    const char* keptAside;    // what s.xml.unreadable holds after the save
  } rows[] = {
      {"file unreadable, no backup", unreadableContent.c_str(), nullptr, nullptr, "s.xml", false,
       unreadableContent.c_str()},
      {"file unreadable, backup read", unreadableContent.c_str(), oldContent, nullptr, "s.xml", true,
       unreadableContent.c_str()},
      {"file missing, backup unreadable", nullptr, unreadableContent.c_str(), nullptr, "s.xml.bak", false,
       unreadableContent.c_str()},
      {"an older copy is replaced", unreadableContent.c_str(), nullptr, "older", "s.xml", false,
       unreadableContent.c_str()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    testhost::tempDirectory rowDirectory;
    recorder::get().clear();
    if (r.file != nullptr) writeFile("s.xml", r.file);
    if (r.backup != nullptr) writeFile("s.xml.bak", r.backup);
    if (r.olderAside != nullptr) writeFile("s.xml.unreadable", r.olderAside);
    faultyFiles files;
    // Only opening this one name fails, with EACCES; the other files read normally.
    files.failReading(r.failing, EACCES);
    xmlDocument loaded;
    // In the backup row the load returns the backup's document but, unlike a parse failure, moves
    // nothing back into s.xml.
    EXPECT_EQ(safeLoad(loaded, "s.xml"), r.loads);
    if (r.loads) {
      ASSERT_NE(loaded.RootElement(), nullptr);
      EXPECT_NE(loaded.RootElement()->Attribute("old"), nullptr);
    }
    // Nothing moved or deleted by the load.
    EXPECT_EQ(fileExists("s.xml"), r.file != nullptr);
    EXPECT_EQ(fileExists("s.xml.bak"), r.backup != nullptr);
    // The open failure is logged once, naming the file that failed, at level 0.
    const std::string openedLine = std::string("settings file ") + r.failing + " could not be opened: error 13";
    ASSERT_EQ(recorder::get().logLines(), std::vector<std::string>{openedLine});
    EXPECT_EQ(recorder::get().ofKind(64)[0].level(), 0u);

    xmlDocument document = newDocument();
    // This save moves the unreadable file to s.xml.unreadable, replacing any older copy, and
    // removes .bak.
    ASSERT_TRUE(safeSave(document, "s.xml")) << document.errorDescription();
    EXPECT_EQ(readFile("s.xml"), "<?xml ?>\n<Halden Delta=\"0\" new=\"1\" />\n");
    EXPECT_EQ(readFile("s.xml.unreadable"), r.keptAside);
    EXPECT_FALSE(fileExists("s.xml.bak"));
    EXPECT_FALSE(fileExists("s.xml.pending"));
    EXPECT_TRUE(recorder::get().hasLog(std::string("settings file ") + r.failing +
                                       " could not be read and was kept as s.xml.unreadable"));
    // Once: the next save replaces the file as usual.
    recorder::get().clear();
    // Only the save after the failed read keeps the file aside: this second save leaves the
    // planted s.xml.unreadable alone and logs nothing.
    writeFile("s.xml.unreadable", "kept");
    ASSERT_TRUE(safeSave(document, "s.xml"));
    EXPECT_EQ(readFile("s.xml.unreadable"), "kept");
    EXPECT_TRUE(recorder::get().logLines().empty());
  }
}

// Every save that cannot be made while an unreadable file waits to be kept
// aside logs its step and the system's error and leaves every file as it
// was; the next save that can be made keeps it aside.
TEST_F(SettingsFile, AFailedSaveLeavesTheUnreadableFileAndTheBackupWhereTheyAre) {
  const std::string unreadableContent = "unreadable";
  struct row {
    fileCall call;
    int nth;
    const char* detail;
  } rows[] = {
      {fileCall::create, 1, "create error 13"},
      {fileCall::write, 1, "write error 13"},
      {fileCall::flush, 1, "close error 13"},
      {fileCall::remove, 1, "delete s.xml.unreadable error 13"},
      {fileCall::rename, 1, "rename s.xml to s.xml.unreadable error 13"},
      {fileCall::rename, 2, "rename s.xml.pending to s.xml error 13"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.detail);
    testhost::tempDirectory rowDirectory;
    writeFile("s.xml", unreadableContent);
    writeFile("s.xml.bak", oldContent);
    faultyFiles files;
    // s.xml cannot be read, so the load succeeds from the backup and arms the keep-aside for the
    // next save.
    files.failReading("s.xml", EACCES);
    xmlDocument loaded;
    ASSERT_TRUE(safeLoad(loaded, "s.xml"));
    recorder::get().clear();
    files.failNth(r.call, r.nth, EACCES);
    xmlDocument document = newDocument();
    EXPECT_FALSE(safeSave(document, "s.xml"));
    // A failed save is logged at level 75, with its step and the error number; the open failure
    // before it was level 0.
    std::vector<testhost::record> lines = recorder::get().ofKind(64);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text(), std::string("settings file s.xml could not be saved: ") + r.detail);
    EXPECT_EQ(lines[0].level(), 75u);
    EXPECT_EQ(readFile("s.xml"), unreadableContent);
    EXPECT_EQ(readFile("s.xml.bak"), oldContent);
    EXPECT_FALSE(fileExists("s.xml.unreadable"));
    EXPECT_FALSE(fileExists("s.xml.pending"));
    // nth 0 stops the injected failure, so this save goes through and only then moves s.xml to
    // s.xml.unreadable.
    files.failNth(r.call, 0);
    ASSERT_TRUE(safeSave(document, "s.xml"));
    EXPECT_EQ(readFile("s.xml.unreadable"), unreadableContent);
  }
}

TEST_F(SettingsFile, EveryFailedSaveLogsItsStepAndTheSystemsError) {
  writeFile("s.xml", oldContent);
  faultyFiles files;
  // The first rename is s.xml to .bak; the log names it, while the document only says the swap
  // failed.
  files.failNth(fileCall::rename, 1, EACCES);
  xmlDocument document = newDocument();
  EXPECT_FALSE(safeSave(document, "s.xml"));
  EXPECT_STREQ(document.errorDescription(), "xml file swap failed");
  EXPECT_EQ(recorder::get().logLines(),
            std::vector<std::string>{"settings file s.xml could not be saved: rename s.xml to s.xml.bak error 13"});
}

TEST_F(SettingsFile, LoadNormalisesLineEnds) {
  // Both CRLF and a lone CR must be accepted as line ends for the Devices element to be found.
  writeFile("s.xml", "<?xml ?>\r\n<Halden Delta=\"0\">\r\n<Devices ID=\"4325376\" />\r</Halden>\r\n");
  xmlDocument document;
  ASSERT_TRUE(safeLoad(document, "s.xml"));
  EXPECT_NE(document.FirstChildElement("Halden")->FirstChildElement("Devices"), nullptr);
}

}  // namespace
