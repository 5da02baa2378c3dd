#include "support/xml_document.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform_files.h"
#include "platform/platform_locale.h"

const char* const xmlDocument::depthErrorText =
    "Elements nested too deeply (exceeds the configured maximum parse depth).";

namespace {

// The depth guard reads markup the way TinyXML 2.6's parser does, step for
// step, without recursion and without building a tree. It must agree with
// TinyXML on every byte: where an element, comment, declaration, CDATA
// section, unknown tag or text begins and ends, which bytes a name holds,
// how quoted and unquoted attribute values and entities are stepped over,
// and how the chosen encoding changes that stepping. Where TinyXML stops with
// an error, the guard stops too and lets TinyXML report it. The input is a
// NUL-terminated copy followed by further NULs, the same bytes TinyXML reads.
class depthScan {
 public:
  // `encoding` is what parseText hands TinyXML: TIXML_ENCODING_UNKNOWN lets
  // a byte-order mark or the first declaration choose, as TinyXML does.
  depthScan(const char* text, int maxDepth, TiXmlEncoding encoding)
      : text_(text),
        maxDepth_(maxDepth),
        encoding_(encoding == TIXML_ENCODING_UTF8     ? encoding::utf8
                  : encoding == TIXML_ENCODING_LEGACY ? encoding::legacy
                                                      : encoding::unknown) {}

  // True when TinyXML would meet markup inside an element deeper than the
  // maximum.
  bool tooDeep() {
    scanDocument();
    return tooDeep_;
  }

 private:
  enum class encoding { unknown, legacy, utf8 };
  enum class nodeKind { declaration, comment, cdata, unknown, element };
  struct name {
    const char* start;
    size_t length;
  };

  // The character classes are the C library's in the calling thread's locale,
  // as TinyXML asks them: a locale in which a byte from 128 up is white space,
  // or in which 'I' is not the capital of 'i', reads the same bytes
  // differently, for TinyXML and for the scan alike.
  static bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\n' || c == '\r'; }
  // TinyXML takes every byte from 127 up as a letter of any language.
  static bool isAlpha(unsigned char c) { return c >= 127 || std::isalpha(c) != 0; }
  static bool isAlphaNum(unsigned char c) { return c >= 127 || std::isalnum(c) != 0; }
  // TinyXML lowers both sides of a case-blind comparison, a byte from 128 up
  // as the negative value that a signed char gives it.
  static int lower(char c) { return std::tolower(c); }

  // True when `tag` starts at `p` (a prefix match, as TinyXML compares).
  static bool startsWith(const char* p, const char* tag, bool ignoreCase = false) {
    for (; *tag != '\0'; ++p, ++tag) {
      if (*p == '\0') return false;
      if (ignoreCase ? lower(*p) != lower(*tag) : *p != *tag) return false;
    }
    return true;
  }

  // Bytes of the UTF-8 sequence that `lead` announces (1 for invalid leads).
  static int sequenceLength(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 1;
  }

  // White space, and in UTF-8 the byte-order marks and two non-characters;
  // nullptr at the end of the text.
  const char* skipWhite(const char* p) const {
    if (p == nullptr || *p == '\0') return nullptr;
    if (encoding_ == encoding::utf8) {
      while (*p != '\0') {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (u[0] == 0xef && ((u[1] == 0xbb && u[2] == 0xbf) || (u[1] == 0xbf && (u[2] == 0xbe || u[2] == 0xbf)))) {
          p += 3;
        } else if (isWhite(*p)) {
          ++p;
        } else {
          break;
        }
      }
    } else {
      while (*p != '\0' && isWhite(*p)) ++p;
    }
    return p;
  }

  static const char* readName(const char* p, name* out) {
    if (p == nullptr || *p == '\0' || !(isAlpha(static_cast<unsigned char>(*p)) || *p == '_')) return nullptr;
    const char* start = p;
    while (*p != '\0' && (isAlphaNum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' || *p == ':')) ++p;
    if (out != nullptr) *out = {start, static_cast<size_t>(p - start)};
    return p;
  }

  // A character reference or entity at '&'; appends the byte that a single
  // byte encoding gives it to `value`. A numeric reference runs to the next
  // ';' wherever that is, as long as the digits just before it are valid.
  static const char* readEntity(const char* p, std::string* value) {
    if (p[1] == '#' && p[2] != '\0') {
      const bool hex = p[2] == 'x';
      if (hex && p[3] == '\0') return nullptr;
      const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
      if (semicolon == nullptr) return nullptr;
      uint32_t code = 0;
      uint32_t scale = 1;
      for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
        int digit;
        if (*q >= '0' && *q <= '9') {
          digit = *q - '0';
        } else if (hex && *q >= 'a' && *q <= 'f') {
          digit = *q - 'a' + 10;
        } else if (hex && *q >= 'A' && *q <= 'F') {
          digit = *q - 'A' + 10;
        } else {
          return nullptr;
        }
        code += scale * static_cast<uint32_t>(digit);
        scale *= hex ? 16 : 10;
      }
      if (value != nullptr) value->push_back(static_cast<char>(code));
      return semicolon + 1;
    }
    static const struct {
      const char* text;
      char character;
    } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& entity : entities) {
      if (std::strncmp(entity.text, p, std::strlen(entity.text)) == 0) {
        if (value != nullptr) value->push_back(entity.character);
        return p + std::strlen(entity.text);
      }
    }
    return p + 1;  // a lone '&' is stepped over and dropped
  }

  // One character of text: a whole UTF-8 sequence as its lead byte says (which
  // may step over a '<'), an entity, or one byte.
  const char* readChar(const char* p, std::string* value) const {
    const int length = encoding_ == encoding::utf8 ? sequenceLength(static_cast<unsigned char>(*p)) : 1;
    if (length == 1) {
      if (*p == '&') return readEntity(p, value);
      if (value != nullptr) value->push_back(*p);
      return p + 1;
    }
    if (value != nullptr) {
      for (int i = 0; i < length && p[i] != '\0'; ++i) value->push_back(p[i]);
    }
    return p + length;
  }

  // Text up to and past `endTag`; nullptr when the text ends first.
  const char* readText(const char* p, const char* endTag, bool trim, std::string* value) const {
    if (trim) p = skipWhite(p);
    while (p != nullptr && *p != '\0' && !startsWith(p, endTag)) {
      p = trim && isWhite(*p) ? p + 1 : readChar(p, value);
    }
    if (p != nullptr && *p != '\0') p += std::strlen(endTag);
    return p != nullptr && *p != '\0' ? p : nullptr;
  }

  // name = "value", name = 'value' or an unquoted value.
  const char* readAttribute(const char* p, name* attribute, std::string* value) const {
    p = skipWhite(p);
    if (p == nullptr) return nullptr;
    p = readName(p, attribute);
    if (p == nullptr || *p == '\0') return nullptr;
    p = skipWhite(p);
    if (p == nullptr || *p != '=') return nullptr;
    p = skipWhite(p + 1);
    if (p == nullptr) return nullptr;
    if (*p == '\'' || *p == '"') {
      const char quote[2] = {*p, '\0'};
      return readText(p + 1, quote, false, value);
    }
    while (*p != '\0' && !isWhite(*p) && *p != '/' && *p != '>') {
      if (*p == '\'' || *p == '"') return nullptr;
      if (value != nullptr) value->push_back(*p);
      ++p;
    }
    return p;
  }

  // What the markup at '<' is, in TinyXML's order of tests.
  static nodeKind identify(const char* p) {
    if (startsWith(p, "<?xml", true)) return nodeKind::declaration;
    if (startsWith(p, "<!--")) return nodeKind::comment;
    if (startsWith(p, "<![CDATA[")) return nodeKind::cdata;
    if (startsWith(p, "<!")) return nodeKind::unknown;
    if (isAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_') return nodeKind::element;
    return nodeKind::unknown;
  }

  const char* readDeclaration(const char* p, std::string* encodingName) const {
    p += 5;
    while (p != nullptr && *p != '\0') {
      if (*p == '>') return p + 1;
      p = skipWhite(p);
      if (p == nullptr) break;
      if (startsWith(p, "version", true) || startsWith(p, "standalone", true)) {
        p = readAttribute(p, nullptr, nullptr);
      } else if (startsWith(p, "encoding", true)) {
        encodingName->clear();
        p = readAttribute(p, nullptr, encodingName);
      } else {
        while (*p != '\0' && *p != '>' && !isWhite(*p)) ++p;
      }
    }
    return nullptr;
  }

  static const char* readComment(const char* p) {
    p += 4;
    while (*p != '\0' && !startsWith(p, "-->")) ++p;
    return *p != '\0' ? p + 3 : p;
  }

  const char* readCdata(const char* p) const {
    p += 9;
    while (*p != '\0' && !startsWith(p, "]]>")) ++p;
    return readText(p, "]]>", false, nullptr);
  }

  static const char* readUnknown(const char* p) {
    ++p;
    while (*p != '\0' && *p != '>') ++p;
    return *p == '>' ? p + 1 : p;
  }

  // Every node but an element; sets the encoding name of a declaration.
  const char* readLeaf(nodeKind kind, const char* p, std::string* encodingName) const {
    switch (kind) {
      case nodeKind::declaration: return readDeclaration(p, encodingName);
      case nodeKind::comment: return readComment(p);
      case nodeKind::cdata: return readCdata(p);
      default: return readUnknown(p);
    }
  }

  // The start tag at '<' with its attributes. Returns the position after it,
  // or nullptr where TinyXML stops (including a repeated attribute).
  const char* readStartTag(const char* p, name* element, bool* empty) {
    p = readName(skipWhite(p + 1), element);
    if (p == nullptr || *p == '\0') return nullptr;
    // A set that grew for a start tag with many attributes is replaced, so
    // clearing it does not cost its buckets at every later tag.
    if (attributes_.bucket_count() > 64) {
      attributes_ = {};
    } else {
      attributes_.clear();
    }
    for (;;) {
      p = skipWhite(p);
      if (p == nullptr) return nullptr;
      if (*p == '/') {
        *empty = true;
        return p[1] == '>' ? p + 2 : nullptr;
      }
      if (*p == '>') {
        *empty = false;
        return p + 1;
      }
      name attribute{};
      p = readAttribute(p, &attribute, nullptr);
      if (p == nullptr || *p == '\0') return nullptr;
      if (!attributes_.insert(std::string_view(attribute.start, attribute.length)).second) return nullptr;
    }
  }

  // "</name", white space and '>'.
  const char* readEndTag(const char* p, const name& element) const {
    if (p[0] != '<' || p[1] != '/' || std::strncmp(p + 2, element.start, element.length) != 0) return nullptr;
    p = skipWhite(p + 2 + element.length);
    return p != nullptr && *p == '>' ? p + 1 : nullptr;
  }

  // An element and everything inside it, with the open elements on a stack of
  // our own. Returns the position after it, or nullptr where TinyXML stops.
  const char* readElement(const char* p) {
    std::vector<name> open;
    for (;;) {
      name element{};
      bool empty = false;
      p = readStartTag(p, &element, &empty);
      if (p == nullptr) return nullptr;
      if (!empty) {
        open.push_back(element);
      } else if (open.empty()) {
        return p;
      }
      // The content of the innermost open element, up to a child element.
      for (p = skipWhite(p);; p = skipWhite(p)) {
        if (p == nullptr) return nullptr;
        if (*p != '<') {
          p = readText(p, "<", true, nullptr);
          if (p != nullptr) --p;  // the '<' stays for the next node
          continue;
        }
        if (p[1] == '/') {
          p = readEndTag(p, open.back());
          if (p == nullptr) return nullptr;
          open.pop_back();
          if (open.empty()) return p;
          continue;
        }
        if (static_cast<int>(open.size()) + 1 > maxDepth_) {
          tooDeep_ = true;
          return nullptr;
        }
        const nodeKind kind = identify(p);
        if (kind == nodeKind::element) break;
        std::string ignored;
        p = readLeaf(kind, p, &ignored);
      }
    }
  }

  void scanDocument() {
    const char* p = text_;
    if (*p == '\0') return;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (encoding_ == encoding::unknown && u[0] == 0xef && u[1] == 0xbb && u[2] == 0xbf) encoding_ = encoding::utf8;
    for (p = skipWhite(p); p != nullptr && *p == '<'; p = skipWhite(p)) {
      const nodeKind kind = identify(p);
      if (kind == nodeKind::element) {
        p = readElement(p);
        continue;
      }
      std::string encodingName;
      p = readLeaf(kind, p, &encodingName);
      // The first declaration at the top decides the encoding: empty or
      // UTF-8 (also spelled UTF8) selects UTF-8, anything else a single
      // byte encoding.
      if (encoding_ == encoding::unknown && kind == nodeKind::declaration) {
        const char* named = encodingName.c_str();
        encoding_ = *named == '\0' || startsWith(named, "UTF-8", true) || startsWith(named, "UTF8", true)
                        ? encoding::utf8
                        : encoding::legacy;
      }
    }
  }

  const char* text_;
  int maxDepth_;
  encoding encoding_;
  bool tooDeep_ = false;
  std::unordered_set<std::string_view> attributes_;  // of the start tag being read
};

}  // namespace

// TinyXML reads up to a NUL, but in UTF-8 mode it steps over a whole
// multi-byte sequence as the lead byte announces it, and so up to three bytes
// past a NUL that cuts the sequence short: text ending in a lone lead byte
// made it read past the end of the copy. The copy therefore ends at the
// text's first NUL and four more NULs follow, so TinyXML stops there whatever
// the bytes before it claim.
std::string xmlDocument::parseCopy(const char* text, size_t length) {
  const void* nul = std::memchr(text, '\0', length);
  const size_t used = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
  std::string copy(text, used);
  copy.append(4, '\0');
  return copy;
}

bool xmlNestsTooDeeply(const char* text, size_t length, int maxDepth, TiXmlEncoding encoding) {
  const std::string copy = xmlDocument::parseCopy(text, length);
  return depthScan(copy.c_str(), maxDepth, encoding).tooDeep();
}

bool xmlDocument::parseText(const char* text, size_t length, TiXmlEncoding encoding) {
  ownErrorId_ = 0;
  ownError_.clear();
  Clear();
  ClearError();
  const std::string copy = parseCopy(text, length);
  if (depthScan(copy.c_str(), maxParseDepth_, encoding).tooDeep()) {
    setOwnError(depthErrorId, depthErrorText);
    return false;
  }
  Parse(copy.c_str(), nullptr, encoding);
  return !failed();
}

namespace {

// Line ends become single line feeds, as TinyXML's own file loading does.
std::string normalisedLineEnds(const std::string& raw) {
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
  return text;
}

// True when the first declaration at the top of the parsed document names an
// encoding (the one that TinyXML's own detection would follow).
bool declaresEncoding(const TiXmlDocument& document) {
  for (const TiXmlNode* node = document.FirstChild(); node != nullptr; node = node->NextSibling()) {
    if (const TiXmlDeclaration* declaration = node->ToDeclaration()) return declaration->Encoding()[0] != '\0';
  }
  return false;
}

bool startsWithByteOrderMark(const std::string& text) { return text.compare(0, 3, "\xef\xbb\xbf") == 0; }

// True for a byte from 0x80 up that the calling thread's locale counts as
// white space, which the C locale never does.
bool localeSpace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 && std::isspace(byte) != 0;
}

// `text` (a single-byte reading) with every localeSpace byte of element text
// written as a character reference, which TinyXML gives back as the same
// byte without taking it for white space. Markup (tags with their quoted
// values, comments, CDATA sections) is copied as it is. Where the thread's
// locale is the C locale, as cLocaleOnThisThread makes it, no byte is such
// a byte and `text` comes back unchanged; the C library on Windows (msvcrt)
// has no per-thread locale, and there this keeps the host's code page from
// condensing bytes of the file's texts away.
std::string localeSpacesAsReferences(const std::string& text) {
  if (std::find_if(text.begin(), text.end(), localeSpace) == text.end()) return text;
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 64);
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '<') {
      if (localeSpace(text[at])) {
        const auto byte = static_cast<unsigned char>(text[at]);
        out.append("&#x").append(1, hex[byte >> 4]).append(1, hex[byte & 0x0F]).append(1, ';');
      } else {
        out.push_back(text[at]);
      }
      ++at;
      continue;
    }
    size_t end = std::string::npos;
    if (text.compare(at, 4, "<!--") == 0) {
      end = text.find("-->", at + 4);
      if (end != std::string::npos) end += 3;
    } else if (text.compare(at, 9, "<![CDATA[") == 0) {
      end = text.find("]]>", at + 9);
      if (end != std::string::npos) end += 3;
    } else {
      char quote = '\0';
      for (size_t scan = at + 1; scan < text.size() && end == std::string::npos; ++scan) {
        if (quote != '\0') {
          if (text[scan] == quote) quote = '\0';
        } else if (text[scan] == '"' || text[scan] == '\'') {
          quote = text[scan];
        } else if (text[scan] == '>') {
          end = scan + 1;
        }
      }
    }
    if (end == std::string::npos) end = text.size();
    out.append(text, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace

bool xmlDocument::parseStoredText(const std::string& text) {
  // The file means the same in every process: its bytes are classified as
  // in the C locale, for TinyXML and for the depth scan alike, whatever
  // locale the host has set (a code page in which 0xA0 is white space would
  // condense the second byte of a UTF-8 "à" away).
  const platform::cLocaleOnThisThread cLocale;
  // The plug-in writes its file with a declaration that names no encoding,
  // and the texts in it are the bytes the host and the cameras gave, in
  // whatever encoding they came: read byte for byte, each byte one
  // character. A file that says otherwise (a byte-order mark, a named
  // encoding) or that only TinyXML's own detection can read is read that way.
  if (!startsWithByteOrderMark(text)) {
    const std::string protectedText = localeSpacesAsReferences(text);
    if (parseText(protectedText.data(), protectedText.size(), TIXML_ENCODING_LEGACY) && !declaresEncoding(*this)) {
      return true;
    }
  }
  return parseText(text.data(), text.size(), TIXML_DEFAULT_ENCODING);
}

bool xmlDocument::loadFile(const std::string& name, int* readError) {
  ownErrorId_ = 0;
  ownError_.clear();
  Clear();
  ClearError();
  std::string raw;
  const int error = platform::currentFileSystem().readAll(name, raw);
  if (readError != nullptr) *readError = error;
  if (error != 0) {
    SetError(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  if (raw.empty()) {
    SetError(TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  return parseStoredText(normalisedLineEnds(raw));
}

std::unique_ptr<TiXmlElement> xmlDocument::storedCopy(const TiXmlElement& element) {
  // Printed from a copy: copying ends every text at a NUL (a reference to
  // character 0 puts one there), as the copy returned below will.
  const TiXmlElement copy(element);
  TiXmlPrinter printer;
  copy.Accept(&printer);
  xmlDocument document;
  const TiXmlElement* root = nullptr;
  if (document.parseStoredText(normalisedLineEnds(printer.Str()))) root = document.RootElement();
  return std::make_unique<TiXmlElement>(root != nullptr ? *root : element);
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
