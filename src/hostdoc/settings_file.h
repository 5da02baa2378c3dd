// The plug-in's settings file: the settings document, the safe save that
// never leaves a half-written file, and the safe load with its backup fallback.
//
// Beside the file live two temporaries: name + ".pending" (new content while
// it is written) and name + ".bak" (old content while the swap runs).
#pragma once

#include <string>

class deviceTable;
class xmlDocument;

// Builds the settings document from the descriptor and every device.
void buildSettingsDocument(deviceTable& manager, xmlDocument& document);

// Builds the settings document, saves it to the descriptor's settingsFileName
// and sends it to the host as kind 256, whether or not the save succeeded.
void rewriteSettings(deviceTable& manager);

// Prints `document` with the default printer and replaces `name` with it.
// True when the new file is in place; otherwise false with the document's
// error id 2 and description set ("create error 13", "xml file swap failed", ...).
// A ".pending" that could not be created (another writer holds it) is left
// as it is.
bool safeSave(xmlDocument& document, const std::string& name);

// Loads `name`, or its ".bak" when `name` is missing or unreadable (the backup
// then becomes the file). A leftover name + ".pending" (from a save that was
// interrupted) is deleted first, unless another process holds it open. The
// file is read byte for byte (xmlDocument::loadFile). True when a file was read and parsed;
// otherwise the document holds the error of the last attempt.
bool safeLoad(xmlDocument& document, const std::string& name);
