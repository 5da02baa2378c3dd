#include "support/xml_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "testhost/byte_locale.h"
#include "testhost/temp_dir.h"

namespace {

// `levels` nested elements (the root counts as depth 2), with `inner` inside the innermost.
std::string nested(int levels, const std::string& inner) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<e>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</e>";
  return text;
}

bool parses(const std::string& text) {
  xmlDocument document;
  return document.parseText(text.data(), text.size());
}

// The depth of the deepest markup in the tree TinyXML builds from `text`
// (the document counting as 1), for shallow test documents.
int deepestMarkup(const TiXmlNode& node, int depth) {
  int deepest = depth;
  for (const TiXmlNode* child = node.FirstChild(); child != nullptr; child = child->NextSibling()) {
    const TiXmlText* text = child->ToText();
    if (text == nullptr || text->CDATA()) deepest = std::max(deepest, deepestMarkup(*child, depth + 1));
  }
  return deepest;
}

bool tinyXmlTooDeep(const std::string& text, TiXmlEncoding encoding) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, encoding);
  return deepestMarkup(document, 1) > 101;
}

TEST(XmlDocument, DepthLimitCountsDocumentAsOneAndRootAsTwo) {
  // 100 levels: the innermost element has depth 101 and may hold text only.
  EXPECT_TRUE(parses(nested(100, "text")));
  EXPECT_TRUE(parses(nested(99, "<leaf/>")));
  EXPECT_FALSE(parses(nested(100, "<leaf/>")));
  EXPECT_FALSE(parses(nested(100, "<!-- comment -->")));
  EXPECT_FALSE(parses(nested(100, "<![CDATA[x]]>")));
  EXPECT_FALSE(parses(nested(100, "<!unknown>")));
  EXPECT_TRUE(parses(nested(100, "&lt;not markup&gt;")));
  EXPECT_TRUE(parses("<?xml version=\"1.0\"?>" + nested(99, "<leaf a='>' b=\"<\"/>")));
}

// The guard decides what is markup exactly as TinyXML reads it. Each row puts
// its form one level past the limit (refused when TinyXML would meet markup
// there) or shows TinyXML reading it as something other than markup.
TEST(XmlDocument, GuardReadsMarkupAsTinyXmlDoes) {
  const std::string utf8 = "<?xml version=\"1.0\"?>";
  struct row {
    const char* form;
    std::string text;
    bool refused;
  } rows[] = {
      {"name from byte 0xC3 (UTF-8)", utf8 + nested(100, "<\xc3\xa9/>"), true},
      {"name from byte 0xE9 (no declaration)", nested(100, "<\xe9/>"), true},
      {"name from byte 0x7F", nested(100, "<\x7f/>"), true},
      {"name from a digit is an unknown tag", nested(100, "<1/>"), true},
      {"declaration ends at the first '>'", "<?xml >" + nested(100, "<leaf/>"), true},
      {"'< x>' is an unknown tag at one level", "<r>" + std::string(450, ' ') + [] {
         std::string t;
         for (int i = 0; i < 150; ++i) t += "< x>";
         return t;
       }() + "</r>",
       false},
      {"a UTF-8 lead byte carries text over '<'", utf8 + nested(100, "\xc3<leaf/>"), false},
      {"the same byte is one character without UTF-8", nested(100, "\xc3<leaf/>"), true},
      {"a character reference runs to ';' across markup", nested(100, "&#x<leaf/>x41;"), false},
      {"a broken reference stops TinyXML before the markup", nested(100, "&#x<leaf/>;"), false},
      {"byte-order mark is white space in UTF-8 tags", "\xef\xbb\xbf" + nested(100, "<\xef\xbb\xbfleaf/>"), true},
      {"a repeated attribute stops TinyXML", "<r a='1' a='2'>" + nested(100, "<leaf/>") + "</r>", false},
      {"markup inside a quoted value is text", nested(100, "") + "<r a='<b>'/>", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.form);
    EXPECT_EQ(xmlNestsTooDeeply(r.text.data(), r.text.size(), 100), r.refused);
  }
}

// TinyXML asks the C library for white space and lower case in the calling
// thread's locale. In a Turkish single-byte locale 'I' lowers to 0xFD and
// 0xDD to 'i', so a declaration's VERSION is no attribute there (the
// declaration ends at the first '>') and "vers\xddon" is one; the guard must
// read each text as TinyXML does in that locale, and in the C locale.
TEST(XmlDocument, GuardReadsMarkupInTheCallersLocale) {
  const std::string deep = nested(110, "");
  const struct {
    std::string text;
    bool refusedInC;
    bool refusedInLocale;
  } rows[] = {
      {"<?xml VERSION=\"" + deep + "\"?><r/>", false, true},
      {"<?xml vers\xddon=\"" + deep + "\"?><r/>", true, false},
      {"<?xml STANDALONE='>'?>" + nested(101, ""), true, true},
  };
  bool inLocale = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 24));
    for (TiXmlEncoding encoding : {TIXML_DEFAULT_ENCODING, TIXML_ENCODING_LEGACY}) {
      EXPECT_EQ(xmlNestsTooDeeply(row.text.data(), row.text.size(), 100, encoding), row.refusedInC);
      EXPECT_EQ(tinyXmlTooDeep(row.text, encoding), row.refusedInC);
      inLocale = testhost::inByteLocale([&] {
        EXPECT_EQ(xmlNestsTooDeeply(row.text.data(), row.text.size(), 100, encoding), row.refusedInLocale);
        EXPECT_EQ(tinyXmlTooDeep(row.text, encoding), row.refusedInLocale);
      });
    }
  }
  if (!inLocale) GTEST_SKIP() << "no Turkish ISO-8859-9 locale (localedef and the locale sources are needed)";
}

// The plug-in's own file means the same whatever locale the host has set:
// in a locale where 0xA0 is white space TinyXML would condense the second
// byte of a UTF-8 "à" (C3 A0) away at the end of a text. Host documents keep
// the host's reading.
TEST(XmlDocument, OwnFileReadsTheSameInEveryLocale) {
  testhost::tempDirectory directory;
  const std::string osd = "Stra\xc3\x9f" "e \xc3\xa0";
  // Attribute values, comments and CDATA sections keep their bytes anyway.
  testhost::writeFile("s.xml", "<?xml ?>\n<Halden>\n    <OSD Text=\"a\xa0\">" + osd +
                                   "</OSD>\n    <!--c\xa0-->\n    <Note><![CDATA[d\xa0]]></Note>\n</Halden>\n");
  TiXmlElement element("OSD");
  element.InsertEndChild(TiXmlText(osd));
  const bool ran = testhost::inSpaceLocale([&] {
    const std::string host = "<Halden><OSD>" + osd + "</OSD></Halden>";
    xmlDocument hostDocument;
    ASSERT_TRUE(hostDocument.parseText(host.data(), host.size(), TIXML_ENCODING_LEGACY));
    EXPECT_STREQ(hostDocument.RootElement()->FirstChildElement("OSD")->GetText(), "Stra\xc3\x9f" "e \xc3")
        << "the locale is in force for host documents";

    xmlDocument file;
    ASSERT_TRUE(file.loadFile("s.xml")) << file.errorDescription();
    EXPECT_EQ(file.RootElement()->FirstChildElement("OSD")->GetText(), osd);
    EXPECT_STREQ(file.RootElement()->FirstChildElement("OSD")->Attribute("Text"), "a\xa0");
    EXPECT_STREQ(file.RootElement()->FirstChildElement("Note")->GetText(), "d\xa0");
    ASSERT_NE(file.RootElement()->FirstChild()->NextSibling(), nullptr);
    EXPECT_STREQ(file.RootElement()->FirstChild()->NextSibling()->Value(), "c\xa0");
    EXPECT_EQ(xmlDocument::storedCopy(element)->GetText(), osd);
    EXPECT_NE(std::isspace(0xA0), 0) << "the thread's locale is back";
  });
#ifdef _WIN32
  if (!ran) GTEST_SKIP() << "0xA0 is not white space in this system's code page 1252";
#else
  EXPECT_TRUE(ran) << "no locale with 0xA0 as white space could be made (localedef and the locales package)";
#endif
}

// The settings file is read one byte per character: TinyXML's detection
// would take its "<?xml ?>" as UTF-8, where a byte from 0xC2 up swallows the
// bytes after it (a closing quote), and a character reference above 0x7F
// would come back as two bytes.
TEST(XmlDocument, OwnFileGivesBackEveryBytePrinted) {
  testhost::tempDirectory directory;
  xmlDocument document;
  document.InsertEndChild(TiXmlDeclaration("", "", ""));
  TiXmlElement root("Halden");
  for (int byte = 1; byte < 256; ++byte) {
    const std::string value = std::string("a") + static_cast<char>(byte);
    root.SetAttribute("v" + std::to_string(byte), value);
  }
  TiXmlElement text("Text");
  text.InsertEndChild(TiXmlText("\xe9t\xe9 &#xE9; \xc3"));
  root.InsertEndChild(text);
  document.InsertEndChild(root);
  testhost::writeFile("s.xml", document.printIndented());

  xmlDocument loaded;
  ASSERT_TRUE(loaded.loadFile("s.xml")) << loaded.errorDescription();
  const TiXmlElement* halden = loaded.RootElement();
  ASSERT_NE(halden, nullptr);
  for (int byte = 1; byte < 256; ++byte) {
    const char* value = halden->Attribute(("v" + std::to_string(byte)).c_str());
    ASSERT_NE(value, nullptr) << byte;
    EXPECT_EQ(std::string(value), std::string("a") + static_cast<char>(byte)) << byte;
  }
  EXPECT_STREQ(halden->FirstChildElement("Text")->GetText(), "\xe9t\xe9 &#xE9; \xc3");
  EXPECT_EQ(loaded.printIndented(), document.printIndented());
}

// A file that says how it is encoded is read as TinyXML detects it: with a
// byte-order mark or encoding="UTF-8" a reference above 0x7F is UTF-8.
TEST(XmlDocument, FileThatNamesItsEncodingIsReadSo) {
  testhost::tempDirectory directory;
  const struct {
    const char* text;
    const char* value;
  } rows[] = {
      {"<?xml ?><r v=\"&#xE9;\"/>", "\xe9"},
      {"<r v=\"&#xE9;\"/>", "\xe9"},
      {"\xef\xbb\xbf<r v=\"&#xE9;\"/>", "\xc3\xa9"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r v=\"&#xE9;\"/>", "\xc3\xa9"},
      {"<?xml encoding=\"ISO-8859-1\"?><r v=\"&#xE9;\xc3\"/>", "\xe9\xc3"},
      {"<?xml encoding=\"x-unknown\"?><r v=\"\xff\"/>", "\xff"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    testhost::writeFile("s.xml", row.text);
    xmlDocument loaded;
    ASSERT_TRUE(loaded.loadFile("s.xml")) << loaded.errorDescription();
    EXPECT_STREQ(loaded.RootElement()->Attribute("v"), row.value);
  }
}

// An element kept to be written back is stored as the file will give it
// back: the reader condenses white space in text and the file's line ends.
TEST(XmlDocument, StoredCopyIsWhatTheFileGivesBack) {
  // "&#x;" is character 0, at which every copy ends the text.
  const char text[] = "<OSD a=\"&#x20;x\"> a&#x20;&#x20;b <![CDATA[ c\r\nd ]]><Line>&#x20;e&#x20;&#x;f</Line></OSD>";
  xmlDocument document;
  ASSERT_TRUE(document.parseText(text, sizeof text - 1));
  std::unique_ptr<TiXmlElement> stored = xmlDocument::storedCopy(*document.RootElement());
  EXPECT_STREQ(stored->Attribute("a"), " x");
  EXPECT_STREQ(stored->FirstChild()->Value(), "a b");
  EXPECT_STREQ(stored->FirstChild()->NextSibling()->Value(), " c\nd ");
  EXPECT_STREQ(stored->FirstChildElement("Line")->GetText(), "e");
  std::unique_ptr<TiXmlElement> again = xmlDocument::storedCopy(*stored);
  TiXmlPrinter first, second;
  stored->Accept(&first);
  again->Accept(&second);
  EXPECT_EQ(first.Str(), second.Str());
}

TEST(XmlDocument, DeepNestingFailsWithTheOwnDescriptionBeforeTinyXmlRecurses) {
  std::string deep = nested(200000, "");
  xmlDocument document;
  EXPECT_FALSE(document.parseText(deep.data(), deep.size()));
  EXPECT_TRUE(document.failed());
  EXPECT_STREQ(document.errorDescription(),
               "Elements nested too deeply (exceeds the configured maximum parse depth).");
  xmlDocument copy(document);
  EXPECT_EQ(copy.maxParseDepth(), 100);
}

TEST(XmlDocument, TinyXmlErrorsAndOwnErrors) {
  xmlDocument document;
  EXPECT_FALSE(document.parseText("", 0));
  EXPECT_STREQ(document.errorDescription(), "Error document empty.");
  const char unterminated[] = {'<', 'a', '>'};
  EXPECT_FALSE(document.parseText(unterminated, sizeof unterminated));  // no NUL needed
  EXPECT_TRUE(document.parseText("<a/>", 4));
  document.setOwnError(2, "create error 13");
  EXPECT_TRUE(document.failed());
  EXPECT_EQ(document.errorId(), 2);
  EXPECT_STREQ(document.errorDescription(), "create error 13");
}

// In UTF-8 mode (the "<?xml ?>" declaration selects it) TinyXML steps over a
// whole multi-byte sequence as its lead byte announces it, also over a NUL
// that cuts the sequence short. Found by the host-documents fuzz target as a
// read past the end of the parse copy (fuzz/regressions/host_documents/).
// The NUL inside the text shows the step deterministically: the parse must
// end at the NUL, not go on with what follows it.
TEST(XmlDocument, LeadByteBeforeNulDoesNotCarryTheParsePastIt) {
  for (const char lead : {'\xC7', '\xE7', '\xF0'}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(lead)));
    for (const std::string& head : {std::string("<?xml ?><a b='"), std::string("<?xml ?><a>"),
                                     std::string("<?xml ?><a b")}) {
      std::string text = head + lead + std::string(1, '\0') + "x'/></a>";
      EXPECT_FALSE(parses(text)) << head;
      // The same cut at the very end of the text.
      EXPECT_FALSE(parses(head + lead)) << head;
    }
  }
  // A NUL ends the text, as for TinyXML's own loading: what follows is not read.
  EXPECT_TRUE(parses(std::string("<a/>\0<b", 8)));
}

TEST(XmlDocument, PrintsIndentedAndOnOneLine) {
  xmlDocument document;
  document.InsertEndChild(TiXmlDeclaration("", "", ""));
  TiXmlElement root("Halden");
  root.SetAttribute("Delta", 0);
  TiXmlElement child("Devices");
  child.SetAttribute("ID", 4325376);
  root.InsertEndChild(child);
  document.InsertEndChild(root);
  EXPECT_EQ(document.printOneLine(), "<?xml ?><Halden Delta=\"0\"><Devices ID=\"4325376\" /></Halden>");
  EXPECT_EQ(document.printIndented(),
            "<?xml ?>\n<Halden Delta=\"0\">\n    <Devices ID=\"4325376\" />\n</Halden>\n");
}

}  // namespace
