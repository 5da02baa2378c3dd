/*
 * Holds the host's callback, the type word and the module name, and delivers every record through
 * sendRecord. Each sender zero-fills a 192-byte record on its stack and fills the common header
 * with fillHeader. It then adds its kind's fields, and sendRecord builds the 12-byte status record
 * and calls the callback. The callback and type word are atomics, so a load never sees a partly
 * written value. The module name is a plain array written only by setHostIdentity.
 */
#include "delivery/host_channel.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "delivery/record_layout.h"
#include "support/byte_order.h"
#include "support/xml_document.h"

namespace {

namespace layout = recordLayout::hostRecord;

std::atomic<hostCallbackFunction> storedCallback{nullptr};
std::atomic<uint32_t> storedTypeWord{0};
// Holds at most 63 characters plus the terminator.
char storedModuleName[64] = "";

// Fills the common header of a zeroed record.
void fillHeader(uint8_t* record, uint32_t length, const void* data, uint32_t typeWord, uint32_t kind,
                uint32_t formatWord) {
  putLe32(record + layout::size, hostRecordSize);
  putLe32(record + layout::version, 1);
  putLe32(record + layout::length, length);
  // The address is always written as 64 bits, whatever the pointer width.
  putLe64(record + layout::data, reinterpret_cast<uintptr_t>(data));
  putLe32(record + layout::typeWord, typeWord);
  putLe32(record + layout::kind, kind);
  putLe32(record + layout::formatWord, formatWord);
}

// Only frame records (kinds 1 and 2) get this block; its size field is 152, the bytes from offset
// 40 to the record's end.
void fillFrameBlock(uint8_t* record, uint32_t seconds, uint16_t milliseconds) {
  putLe32(record + layout::frameBlockSize, layout::frameBlockBytes);
  putLe32(record + layout::frameBlockVersion, 1);
  putLe32(record + layout::seconds, seconds);
  putLe16(record + layout::milliseconds, milliseconds);
}

}  // namespace

void setHostCallback(hostCallbackFunction callback) { storedCallback.store(callback); }

hostCallbackFunction hostCallback() { return storedCallback.load(); }

void setHostIdentity(uint32_t typeWord, const std::string& moduleName) {
  storedTypeWord.store(typeWord);
  // The name is passed as an argument, not as the format, so a "%" in it is printed as is; longer
  // names are cut to 63 characters.
  std::snprintf(storedModuleName, sizeof storedModuleName, "%s", moduleName.c_str());
}

uint32_t hostTypeWord() { return storedTypeWord.load(); }

void sendRecord(uint8_t* record, uint8_t* status) {
  // The status record is zeroed first, so its error reads 0 unless the host writes one.
  std::memset(status, 0, hostStatusSize);
  putLe32(status + recordLayout::hostStatus::size, hostStatusSize);
  putLe32(status + recordLayout::hostStatus::version, 1);
  hostCallbackFunction callback = storedCallback.load();
  // A host that handed over no callback has nobody to deliver to.
  if (callback == nullptr) return;
  int32_t result = callback(record, status);
  uint32_t error = getLe32(status + recordLayout::hostStatus::error);
  // A refusal is either a non-zero return or a non-zero error in the status record; both values
  // are printed.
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
  // Lines longer than 511 characters are cut there; the length passed below counts the terminator.
  line[sizeof line - 1] = '\0';
  uint8_t record[hostRecordSize] = {};
  uint8_t status[hostStatusSize];
  fillHeader(record, static_cast<uint32_t>(std::strlen(line) + 1), line, hostTypeWord(), recordLogLine,
             0x1000002);
  putLe32(record + layout::level, level);
  sendRecord(record, status);
}

void sendDocument(const xmlDocument& document, uint32_t kind) {
  // The text lives only for this call, and its length excludes the terminator, unlike a log line.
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
  record[layout::frameType] = frameType;
  record[layout::frameFlags] = frameFlags;
  // Extra data needs both a length and a pointer; otherwise its length field stays 0 from the zero
  // fill. A 200-byte block is cut to its first 128 bytes, and 128 is recorded.
  if (extraLength != 0 && extraData != nullptr) {
    if (extraLength > layout::extraDataBytes) extraLength = layout::extraDataBytes;
    putLe32(record + layout::extraLength, extraLength);
    std::memcpy(record + layout::extraData, extraData, extraLength);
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
  // Only the buffer's address matters here: the length and format word are 0.
  fillHeader(record, 0, address, hostTypeWord(), recordBufferRelease, 0);
  sendRecord(record, status);
}
