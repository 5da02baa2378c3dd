// The module document sent at open, and command documents from Write.
#pragma once

class deviceTable;
class xmlDocument;

// <?xml ?><Halden Delta="0"><Modules><Module Name ID Version/></Modules></Halden>, kind 256.
void sendModuleDocument();

// Routes the Device elements of a command document to the devices they name:
// under PTZ/Devices and Devices to handleCommand, under WebServices to
// handleWebServices. A parse error is logged as "write xml document error %s".
void handleWriteDocument(deviceTable& manager, const xmlDocument& document);
