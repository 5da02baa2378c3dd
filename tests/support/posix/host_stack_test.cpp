// How much of the host's 1 MiB Read stack the deepest document that the
// plug-in accepts needs, measured on a painted stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fuzz_entries.h"
#include "stack_thread.h"
#include "support/xml_document.h"

namespace {

// A configuration document with markup at every depth the limit allows: the
// root at depth 2 and elements down to depth 101, the deepest holding text.
std::string deepestLegalConfiguration() {
  std::string text = "C<Halden Delta=\"1\"><Devices ID=\"4325376\"><Device Number=\"1\" ipAddress=\"127.0.0.1\">";
  const int levels = xmlDocument::defaultMaxParseDepth + 1 - 4;  // below Device (depth 4)
  for (int i = 0; i < levels; ++i) text += i + 1 < levels ? "<e a=\"1\" b='x'><!-- c -->" : "<e>";
  text += "text";
  for (int i = 0; i < levels; ++i) text += "</e>";
  return text + "</Device></Devices></Halden>";
}

TEST(HostStack, DeepestLegalDocumentFitsWellInsideTheHostStack) {
  const std::string text = deepestLegalConfiguration();
  ASSERT_FALSE(xmlNestsTooDeeply(text.data() + 1, text.size() - 1, xmlDocument::defaultMaxParseDepth));
  size_t used = 0;
  {
    hoststack::stackThread thread(
        hoststack::hostStackBytes,
        [&] {
          fuzzentry::scope scope;
          fuzzentry::hostDocuments(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        },
        true);
    thread.join();
    used = thread.stackUsed();
  }
  std::printf("deepest legal document: %zu bytes of the 1 MiB Read stack\n", used);
  RecordProperty("stack_bytes", static_cast<int>(used));
  EXPECT_GT(used, 0u);
  // A quarter of the stack: far more than the parse needs, far less than a
  // recursion that follows the input's nesting would take.
  EXPECT_LT(used, hoststack::hostStackBytes / 4);
}

}  // namespace
