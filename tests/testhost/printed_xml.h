// XML as the host receives it: a node printed on one line.
#pragma once

#include <string>

#include <tinyxml.h>

namespace testhost {

// The node printed on one line without indentation; "(none)" for a null node.
inline std::string printed(const TiXmlNode* node) {
  if (node == nullptr) return "(none)";
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  node->Accept(&printer);
  return printer.Str();
}
inline std::string printed(const TiXmlNode& node) { return printed(&node); }

}  // namespace testhost
