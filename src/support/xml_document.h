// The plug-in's XML document: a TinyXML document with a maximum parse depth
// and an error id and description of the plug-in's own.
//
// Depth counts the document as 1 and its root element as 2. Markup (an
// element, comment, declaration, CDATA section or unrecognised tag) inside an
// element deeper than the maximum fails the parse with kDepthErrorText; text
// alone never does. The text is scanned before TinyXML sees it, so TinyXML's
// recursive parser never meets a document nested deeper than the limit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <tinyxml.h>

class xmlDocument : public TiXmlDocument {
 public:
  static constexpr int defaultMaxParseDepth = 100;
  static constexpr int depthErrorId = TIXML_ERROR_STRING_COUNT + 1;
  static const char* const depthErrorText;

  xmlDocument() = default;
  xmlDocument(const xmlDocument& other) = default;
  xmlDocument& operator=(const xmlDocument& other) = default;

  // Parses `length` bytes (no NUL needed) in `encoding` (by default as
  // TinyXML detects it: a byte-order mark or the first declaration chooses).
  // Returns false and records the error when the text is nested too deeply or
  // TinyXML refuses it.
  bool parseText(const char* text, size_t length, TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);

  // Reads and parses a file that the plug-in wrote, through the platform's
  // file layer, with TinyXML's line-end normalisation. Each byte is read as
  // one character (the single-byte encoding), so that every text comes back
  // as the bytes that were printed, in whatever encoding the host sent it; a
  // file with a byte-order mark or a declaration that names an encoding, or
  // one that reads only so, is read as TinyXML detects it. Characters are
  // classified as in the C locale whatever the host's locale (host documents,
  // read with parseText, keep the host's). Returns false and
  // records the error on failure; `readError`, when given, receives the
  // system's error of reading the file (0 when it was read).
  bool loadFile(const std::string& name, int* readError = nullptr);

  // `element` as the settings file gives it back: printed and read again the
  // way loadFile reads, so that text the file cannot carry as it is (white
  // space that the reader condenses, a carriage return in a CDATA section) is
  // stored as it will read at the next start. A copy of `element` itself when
  // that reading fails.
  static std::unique_ptr<TiXmlElement> storedCopy(const TiXmlElement& element);

  // True when parsing or loading failed, or an own error has been set.
  bool failed() const { return ownErrorId_ != 0 || Error(); }
  int errorId() const { return ownErrorId_ != 0 ? ownErrorId_ : ErrorId(); }
  const char* errorDescription() const { return ownErrorId_ != 0 ? ownError_.c_str() : ErrorDesc(); }

  // Records an error of the plug-in's own (for example a failed safe save).
  void setOwnError(int id, const std::string& description) {
    ownErrorId_ = id;
    ownError_ = description;
  }
  void clearErrors() {
    ownErrorId_ = 0;
    ownError_.clear();
    ClearError();
  }

  int maxParseDepth() const { return maxParseDepth_; }

  // The bytes that TinyXML is given for `length` bytes of text: up to the
  // first NUL, followed by four NULs.
  static std::string parseCopy(const char* text, size_t length);

  // Prints with TinyXML's printer: the default four-space indent and line
  // feeds, or on one line.
  std::string printIndented() const;
  std::string printOneLine() const;

 private:
  bool parseStoredText(const std::string& text);

  int maxParseDepth_ = defaultMaxParseDepth;
  int ownErrorId_ = 0;
  std::string ownError_;
};

// Returns true when TinyXML, reading `text` as parseText gives it in
// `encoding`, would meet markup inside an element deeper than `maxDepth`
// (document = 1, root element = 2). The scan follows TinyXML's own reading of
// every byte, in the calling thread's locale, and uses no recursion.
bool xmlNestsTooDeeply(const char* text, size_t length, int maxDepth,
                       TiXmlEncoding encoding = TIXML_DEFAULT_ENCODING);
