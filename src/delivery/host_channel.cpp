#include "delivery/host_channel.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/byte_order.h"
#include "support/xml_document.h"

namespace {

std::atomic<hostCallbackFunction> storedCallback{nullptr};
std::atomic<uint32_t> storedTypeWord{0};
char storedModuleName[64] = "";

// Fills the common header of a zeroed record.
void fillHeader(uint8_t* record, uint32_t length, const void* data, uint32_t typeWord, uint32_t kind,
                uint32_t formatWord) {
  putLe32(record + 0, hostRecordSize);
  putLe32(record + 4, 1);
  putLe32(record + 8, length);
  putLe64(record + 16, reinterpret_cast<uintptr_t>(data));
  putLe32(record + 24, typeWord);
  putLe32(record + 32, kind);
  putLe32(record + 36, formatWord);
}

void fillFrameBlock(uint8_t* record, uint32_t seconds, uint16_t milliseconds) {
  putLe32(record + 40, 152);
  putLe32(record + 44, 1);
  putLe32(record + 52, seconds);
  putLe16(record + 56, milliseconds);
}

}  // namespace

void setHostCallback(hostCallbackFunction callback) { storedCallback.store(callback); }

hostCallbackFunction hostCallback() { return storedCallback.load(); }

void setHostIdentity(uint32_t typeWord, const std::string& moduleName) {
  storedTypeWord.store(typeWord);
  std::snprintf(storedModuleName, sizeof storedModuleName, "%s", moduleName.c_str());
}

uint32_t hostTypeWord() { return storedTypeWord.load(); }

void sendRecord(uint8_t* record, uint8_t* status) {
  std::memset(status, 0, hostStatusSize);
  putLe32(status + 0, hostStatusSize);
  putLe32(status + 4, 1);
  hostCallbackFunction callback = storedCallback.load();
  // A host that handed over no callback has nobody to deliver to.
  if (callback == nullptr) return;
  int32_t result = callback(record, status);
  uint32_t error = getLe32(status + 8);
  if (result != 0 || error != 0) {
    std::fprintf(stderr, "%s: event ret %d error %d\n", storedModuleName, result,
                 static_cast<int>(error));
  }
}

void sendLog(uint32_t level, const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  line[sizeof line - 1] = '\0';
  uint8_t record[hostRecordSize] = {};
  uint8_t status[hostStatusSize];
  fillHeader(record, static_cast<uint32_t>(std::strlen(line) + 1), line, hostTypeWord(), recordLogLine,
             0x1000002);
  putLe32(record + 48, level);
  sendRecord(record, status);
}

void sendDocument(const xmlDocument& document, uint32_t kind) {
  std::string text = document.printOneLine();
  uint8_t record[hostRecordSize] = {};
  uint8_t status[hostStatusSize];
  fillHeader(record, static_cast<uint32_t>(text.size()), text.data(), hostTypeWord(), kind, 0x1000010);
  sendRecord(record, status);
}

void sendVideoFrame(const uint8_t* data, uint32_t length, uint32_t typeWord, uint32_t seconds,
                    uint16_t milliseconds, uint32_t formatFlags, uint8_t frameType, uint8_t frameFlags,
                    uint32_t extraLength, const uint8_t* extraData) {
  uint8_t record[hostRecordSize] = {};
  uint8_t status[hostStatusSize];
  fillHeader(record, length, data, typeWord, recordVideoFrame, formatFlags | 0x1000000);
  fillFrameBlock(record, seconds, milliseconds);
  record[58] = frameType;
  record[59] = frameFlags;
  if (extraLength != 0 && extraData != nullptr) {
    if (extraLength > 128) extraLength = 128;
    putLe32(record + 60, extraLength);
    std::memcpy(record + 64, extraData, extraLength);
  }
  sendRecord(record, status);
}

void sendAudioFrame(const uint8_t* data, uint32_t length, uint32_t typeWord, uint32_t seconds,
                    uint16_t milliseconds, uint32_t formatFlags) {
  uint8_t record[hostRecordSize] = {};
  uint8_t status[hostStatusSize];
  fillHeader(record, length, data, typeWord, recordAudioFrame, formatFlags | 0x1000000);
  fillFrameBlock(record, seconds, milliseconds);
  sendRecord(record, status);
}

void releaseHostBuffer(const void* address) {
  uint8_t record[hostRecordSize] = {};
  uint8_t status[hostStatusSize];
  fillHeader(record, 0, address, hostTypeWord(), recordBufferRelease, 0);
  sendRecord(record, status);
}
