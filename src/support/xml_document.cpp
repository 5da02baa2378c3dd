#include "support/xml_document.h"

#include <cctype>
#include <cstring>

#include "platform/platform_files.h"

const char* const xmlDocument::depthErrorText =
    "Elements nested too deeply (exceeds the configured maximum parse depth).";

namespace {

bool startsWith(const char* p, const char* end, const char* prefix) {
  size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// Returns the position just after `terminator`, or `end` when it is missing.
const char* skipPast(const char* p, const char* end, const char* terminator) {
  size_t n = std::strlen(terminator);
  for (; p + n <= end; ++p) {
    if (std::memcmp(p, terminator, n) == 0) return p + n;
  }
  return end;
}

// Skips a tag to just after its closing '>', honouring quoted attribute values.
// `selfClosing` tells whether the tag ended in "/>".
const char* skipTag(const char* p, const char* end, bool& selfClosing) {
  char quote = 0;
  char previous = 0;
  for (; p < end; ++p) {
    char c = *p;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      selfClosing = previous == '/';
      return p + 1;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) previous = c;
  }
  selfClosing = false;
  return end;
}

}  // namespace

bool xmlNestsTooDeeply(const char* text, size_t length, int maxDepth) {
  const char* p = text;
  const char* end = text + length;
  int depth = 1;  // the document
  while (p < end) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (open == nullptr) break;
    p = open + 1;
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p >= end) break;
    if (*p == '/') {
      bool ignored;
      p = skipTag(p, end, ignored);
      if (depth > 1) --depth;
      continue;
    }
    // Everything else that starts with '<' is markup inside the current element.
    if (depth > maxDepth) return true;
    if (startsWith(p, end, "!--")) {
      p = skipPast(p + 3, end, "-->");
    } else if (startsWith(p, end, "![CDATA[")) {
      p = skipPast(p + 8, end, "]]>");
    } else if (startsWith(p, end, "?xml")) {
      p = skipPast(p, end, "?>");
    } else if (*p == '!' || !(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) {
      p = skipPast(p, end, ">");
    } else {
      bool selfClosing = false;
      p = skipTag(p, end, selfClosing);
      if (!selfClosing) ++depth;
    }
  }
  return false;
}

bool xmlDocument::parseText(const char* text, size_t length) {
  ownErrorId_ = 0;
  ownError_.clear();
  Clear();
  ClearError();
  if (xmlNestsTooDeeply(text, length, maxParseDepth_)) {
    setOwnError(depthErrorId, depthErrorText);
    return false;
  }
  // TinyXML reads up to a NUL, but in UTF-8 mode it steps over a whole
  // multi-byte sequence as the lead byte announces it, and so up to three
  // bytes past a NUL that cuts the sequence short: text ending in a lone lead
  // byte made it read past the end of the copy. The copy therefore ends at
  // the text's first NUL and four more NULs follow, so TinyXML stops there
  // whatever the bytes before it claim.
  const void* nul = std::memchr(text, '\0', length);
  const size_t used = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
  std::string copy(text, used);
  copy.append(4, '\0');
  Parse(copy.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !failed();
}

bool xmlDocument::loadFile(const std::string& name) {
  ownErrorId_ = 0;
  ownError_.clear();
  Clear();
  ClearError();
  std::string raw;
  int error = 0;
  if (!platform::currentFileSystem().readAll(name, raw, error)) {
    SetError(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  if (raw.empty()) {
    SetError(TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  // Line ends become single line feeds, as TinyXML's own file loading does.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text.push_back(raw[i]);
    }
  }
  return parseText(text.data(), text.size());
}

std::string xmlDocument::printIndented() const {
  TiXmlPrinter printer;
  Accept(&printer);
  return printer.Str();
}

std::string xmlDocument::printOneLine() const {
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  Accept(&printer);
  return printer.Str();
}
