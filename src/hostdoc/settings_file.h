// The plug-in's settings file: the settings document, the safe save that
// never leaves a half-written file, and the safe load with its backup fallback.
//
// Beside the file live two temporaries: name + ".pending" (new content while
// it is written) and name + ".bak" (old content while the swap runs); and
// name + ".unreadable", a settings file that was there but could not be read,
// kept aside by the save that replaced it.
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
// as it is; the ".pending" is held from its creation until it is in place. A
// failure logs one line with the step and the system's error, and leaves
// every file as it was. When the last safeLoad of `name` found the file (or,
// with the file missing, its ".bak") there but unreadable, the save renames
// that file to name + ".unreadable" (replacing an older one) instead of
// deleting it, and says so in a line.
bool safeSave(xmlDocument& document, const std::string& name);

// Loads `name`, or its ".bak" when `name` is missing or does not parse (the
// backup then becomes the file). A file that is there but cannot be opened or
// read is not deleted: a line names it and the system's error, the backup's
// content is used when it reads, and both stay for the next safeSave. A
// leftover name + ".pending" (from a save that was interrupted) is deleted
// first, unless another process holds it. The
// file is read byte for byte (xmlDocument::loadFile). True when a file was read and parsed;
// otherwise the document holds the error of the last attempt.
bool safeLoad(xmlDocument& document, const std::string& name);
