// The one channel back to the host: the callback that the host hands over at
// Load, the records that cross it, and the senders built on it.
//
// Records are built on the sender's stack for each call; the bytes they point
// to are valid only during the call, so the host copies what it keeps. No
// sender reports failure to its caller: a refused delivery is written to
// standard error as "<module>: event ret %d error %d".
#pragma once

#include <cstdint>
#include <string>

#include "delivery/record_layout.h"

class xmlDocument;

// The host's callback: (record, status) -> result, 0 on success.
using hostCallbackFunction = int32_t (*)(void* record, void* status);

// Record kinds.
enum hostRecordKind : uint32_t {
  recordVideoFrame = 1,
  recordAudioFrame = 2,
  recordEventDocument = 4,
  recordLogLine = 64,
  recordSettingsDocument = 256,
  recordBufferRelease = 512,
};

// Log levels, from least to most serious.
enum logLevel : uint32_t {
  logTrace = 0,
  logStatistics = 25,
  logTrouble = 50,
  logError = 75,
  logSevere = 100,
};

constexpr uint32_t hostRecordSize = recordLayout::hostRecord::bytes;
constexpr uint32_t hostStatusSize = recordLayout::hostStatus::bytes;

// Stores the host's callback (Load). A null callback makes every later
// delivery a silent no-op instead of a crash.
void setHostCallback(hostCallbackFunction callback);
hostCallbackFunction hostCallback();

// The plug-in's type word (in every record) and module name (in refusal
// lines), taken over once at Load before anything is delivered.
void setHostIdentity(uint32_t typeWord, const std::string& moduleName);
uint32_t hostTypeWord();

// Delivers one record (192 bytes) and reports a refusal on standard error.
void sendRecord(uint8_t* record, uint8_t* status);

// Formats a printf-style line (cut to 511 characters) and delivers it as kind 64.
void sendLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints `document` on one line and delivers it with `kind` (4 or 256).
void sendDocument(const xmlDocument& document, uint32_t kind);

// Delivers an assembled access unit (kind 1). The format word is
// formatFlags | 0x1000000; extra data is clamped to 128 bytes.
void sendVideoFrame(const uint8_t* data, uint32_t length, uint32_t typeWord, uint32_t seconds,
                    uint16_t milliseconds, uint32_t formatFlags, uint8_t frameType, uint8_t frameFlags,
                    uint32_t extraLength, const uint8_t* extraData);

// Delivers one audio payload (kind 2).
void sendAudioFrame(const uint8_t* data, uint32_t length, uint32_t typeWord, uint32_t seconds,
                    uint16_t milliseconds, uint32_t formatFlags);

// Hands a Write or IOCTL buffer back to the host (kind 512).
void releaseHostBuffer(const void* address);
