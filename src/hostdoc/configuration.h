// Configuration documents from the host (IOCTL) and from the settings file.
#pragma once

class deviceTable;
class xmlDocument;
struct passContext;

// Creates, reconfigures and removes devices, stores the server-wide settings,
// and rewrites the settings file when anything changed. `initial` is set for
// the plug-in's own settings file, clear for host documents. `now` is handed
// to every device configured.
void applyConfiguration(deviceTable& manager, const xmlDocument& document, bool initial, const passContext& now);
