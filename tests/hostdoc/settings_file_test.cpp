#include "hostdoc/settings_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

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
    files.failNth(r.call, r.nth, EACCES);
    xmlDocument document = newDocument();
    EXPECT_FALSE(safeSave(document, "s.xml"));
    EXPECT_EQ(document.errorId(), 2);
    EXPECT_STREQ(document.errorDescription(), r.failure);
    EXPECT_EQ(readFile("s.xml"), oldContent);
    EXPECT_FALSE(fileExists("s.xml.pending"));
    EXPECT_FALSE(fileExists("s.xml.bak"));
  }
}

TEST_F(SettingsFile, ShortWriteIsAFailure) {
  writeFile("s.xml", oldContent);
  faultyFiles files;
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
  if (!testhost::directoryPermissionsApply()) {
    // Root, and Windows, create files in a read-only directory: make the
    // create fail instead.
    faultyFiles files;
    files.failNth(fileCall::create, 1, EACCES);
    writeFile("Varnholt.xml", oldContent);
    ipManager manager;
    rewriteSettings(manager);
    EXPECT_EQ(readFile("Varnholt.xml"), oldContent);
    EXPECT_EQ(recorder::get().ofKind(256).size(), 1u);
    return;
  }
  writeFile("Varnholt.xml", oldContent);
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
  EXPECT_FALSE(document.loadFile("s.xml"));
  EXPECT_STREQ(document.errorDescription(), "Error document empty.");
}

TEST_F(SettingsFile, LoadNormalisesLineEnds) {
  writeFile("s.xml", "<?xml ?>\r\n<Halden Delta=\"0\">\r\n<Devices ID=\"4325376\" />\r</Halden>\r\n");
  xmlDocument document;
  ASSERT_TRUE(safeLoad(document, "s.xml"));
  EXPECT_NE(document.FirstChildElement("Halden")->FirstChildElement("Devices"), nullptr);
}

}  // namespace
