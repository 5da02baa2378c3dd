// Where the fields of the records that cross the plug-in's boundary sit: the
// record and the status record of the host's callback, and the request and
// reply records of the eight entry points. Byte offsets from the start of the
// record; every field is little-endian.
//
// The one table of these offsets: the senders in delivery/, the entry points,
// varnholt-host and the tests' hosts all read and write the records through
// it. It includes nothing of ours, so that programs that do not link the
// plug-in's objects (varnholt-host, the boundary tests) can use it too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recordLayout {

// The record handed to the host's callback (192 bytes, zero-filled).
namespace hostRecord {
constexpr uint32_t bytes = 192;
constexpr size_t size = 0;        // u32: 192
constexpr size_t version = 4;     // u32: 1
constexpr size_t length = 8;      // u32: bytes at data
constexpr size_t data = 16;       // u64: address of the delivered bytes
constexpr size_t typeWord = 24;   // u32
constexpr size_t kind = 32;       // u32: hostRecordKind
constexpr size_t formatWord = 36; // u32
// Log lines (kind 64).
constexpr size_t level = 48;  // u32: logLevel
// Frames (kinds 1 and 2): the frame block from offset 40 to the end.
constexpr size_t frameBlockSize = 40;     // u32: 152
constexpr uint32_t frameBlockBytes = 152;
constexpr size_t frameBlockVersion = 44;  // u32: 1
constexpr size_t seconds = 52;            // u32: UTC seconds since 1970
constexpr size_t milliseconds = 56;       // u16
constexpr size_t frameType = 58;          // u8 (video)
constexpr size_t frameFlags = 59;         // u8 (video)
constexpr size_t extraLength = 60;        // u32: bytes of extra data (video), at most extraDataBytes
constexpr size_t extraData = 64;          // the extra data
constexpr uint32_t extraDataBytes = 128;
}  // namespace hostRecord

// The status record the host's callback reports into (12 bytes).
namespace hostStatus {
constexpr uint32_t bytes = 12;
constexpr size_t size = 0;     // u32: 12
constexpr size_t version = 4;  // u32: 1
constexpr size_t error = 8;    // u32: the host's error, 0 when delivered
}  // namespace hostStatus

// The entry points' records. The plug-in reads and writes only these fields;
// `status` is 0 on success, -1 on failure (i32).
namespace loadRequest {
constexpr size_t callback = 16;  // pointer (8 bytes): the host's callback
}
namespace loadReply {
constexpr size_t typeWord = 8;      // u32: the descriptor's type word
constexpr size_t videoFormat = 12;  // u32
constexpr size_t audioFormat = 16;  // u32
constexpr size_t ptzFormat = 24;    // u32
// Words the host expects with fixed values; what it makes of them is its own
// affair. Named by offset: u32 each, but fixed56 is a u16.
constexpr size_t fixed20 = 20;
constexpr size_t fixed28 = 28;
constexpr size_t fixed32 = 32;
constexpr size_t fixed36 = 36;
constexpr size_t fixed40 = 40;
constexpr size_t fixed44 = 44;
constexpr size_t fixed52 = 52;
constexpr size_t fixed56 = 56;
constexpr size_t status = 60;
}  // namespace loadReply
namespace unloadReply {
constexpr size_t status = 8;
}
namespace openReply {
constexpr size_t status = 12;
}
namespace closeReply {
constexpr size_t status = 8;
}
namespace seekReply {
constexpr size_t status = 8;
}
namespace readRequest {
constexpr size_t readFlag = 12;  // u8: non-zero for Read
}
namespace readReply {
constexpr size_t status = 24;
}
namespace writeRequest {
constexpr size_t readFlag = 12;  // u8: must be 0
constexpr size_t length = 16;    // u32
constexpr size_t data = 24;      // pointer
constexpr size_t typeWord = 32;  // u32: its second byte is a device number or 0
}  // namespace writeRequest
namespace writeReply {
constexpr size_t status = 24;
constexpr size_t queued = 28;  // u32: 1 when the buffer was queued
}  // namespace writeReply
namespace ioctlRequest {
constexpr size_t command = 8;  // u32: 2 for a configuration document
constexpr size_t length = 24;  // u32
constexpr size_t data = 32;    // pointer
}  // namespace ioctlRequest
namespace ioctlReply {
constexpr size_t status = 12;
constexpr size_t queued = 16;  // u32: 1 when the buffer was queued
}  // namespace ioctlReply

}  // namespace recordLayout
