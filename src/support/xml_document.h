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

  // Parses `length` bytes (no NUL needed). Returns false and records the error
  // when the text is nested too deeply or TinyXML refuses it.
  bool parseText(const char* text, size_t length);

  // Reads and parses a file through the platform's file layer, with TinyXML's
  // line-end normalisation. Returns false and records the error on failure.
  bool loadFile(const std::string& name);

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
  int maxParseDepth_ = defaultMaxParseDepth;
  int ownErrorId_ = 0;
  std::string ownError_;
};

// Returns true when TinyXML, reading `text` as parseText gives it, would meet
// markup inside an element deeper than `maxDepth` (document = 1, root
// element = 2). The scan follows TinyXML's own reading of every byte and uses
// no recursion.
bool xmlNestsTooDeeply(const char* text, size_t length, int maxDepth);
