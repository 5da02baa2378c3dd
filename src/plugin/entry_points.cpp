/*
 * Exported entry points that the host calls with request and reply records, read and written as
 * little-endian fields at fixed offsets. Load records the host callback, fills the reply with the
 * instance's formats and creates the one ipManager that later calls share through theManager;
 * Unload deletes it. Read runs the manager's loop on the calling thread until it ends, while Write
 * and IOCTL post the host's buffers as messages to that manager. Each entry point passes its work
 * through guarded, so no exception reaches the host, and all but Load preset the reply status to
 * -1 first.
 */
#include "plugin/entry_points.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "delivery/host_channel.h"
#include "delivery/record_layout.h"
#include "hostdoc/plugin_instance.h"
#include "manager/ip_manager.h"
#include "manager/msg.h"
#include "support/byte_order.h"

namespace {

// Where the fields of the host's records sit.
namespace layout = recordLayout;

// Shared by every entry point: Load sets it, and Unload clears it before the delete, so
// currentManager yields null while the manager is torn down.
ipManager* theManager = nullptr;
// Cleared by the first post that finds the queue over the threshold; nothing here sets it again,
// so the warning goes out at most once per loaded library.
std::atomic<bool> stallWarningArmed{true};

constexpr int stallThreshold = 1000;

uint8_t* bytes(void* record) { return static_cast<uint8_t*>(record); }

// Fields are little-endian at byte offsets from the record's start, whatever the machine's byte
// order.
uint32_t read32(void* record, size_t offset) { return getLe32(bytes(record) + offset); }
uint64_t read64(void* record, size_t offset) { return getLe64(bytes(record) + offset); }
void write32(void* record, size_t offset, uint32_t value) { putLe32(bytes(record) + offset, value); }
void write16(void* record, size_t offset, uint16_t value) { putLe16(bytes(record) + offset, value); }

// A null reply is allowed throughout; status writes to it are skipped.
void setStatus(void* reply, size_t offset, int32_t status) {
  if (reply != nullptr) write32(reply, offset, static_cast<uint32_t>(status));
}

// Posts a host buffer and sends the stall warning once per loaded library.
void post(uint32_t kind, const void* data, uint32_t length, uint32_t typeWord) {
  theManager->postMessage(new Msg(kind, data, length, typeWord), -1);
  // exchange(false) lets only one caller win, even when several threads cross the threshold at
  // once: with 1001 messages pending, the first post sends the line and later ones find the flag
  // cleared.
  if (theManager->pendingCount() > stallThreshold && stallWarningArmed.exchange(false)) {
    sendLog(logSevere, "The plug-in appears to have stalled.");
  }
}

// Status offsets of the reply records.
constexpr size_t loadStatus = layout::loadReply::status;
constexpr size_t openStatus = layout::openReply::status;
constexpr size_t ioctlStatus = layout::ioctlReply::status;
constexpr size_t unloadStatus = layout::unloadReply::status;
constexpr size_t closeStatus = layout::closeReply::status;
constexpr size_t seekStatus = layout::seekReply::status;
constexpr size_t readStatus = layout::readReply::status;
constexpr size_t writeStatus = layout::writeReply::status;

// No exception leaves the plug-in for the host: each entry point runs its
// work through this, which stops any exception at the boundary, sends one
// line naming the entry point and the reason, and reports the failed call
// (-1 in the reply's status). The line is sent as far as that is possible
// at all: a failure while sending it is dropped.
template <typename Work>
int32_t guarded(const char* entry, void* reply, size_t statusOffset, Work work) noexcept {
  const char* reason = nullptr;
  try {
    work();
    return 0;
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
    reason = "an exception of unknown type";
  }
  // Status -1 marks the failure even when the work had already written 0.
  setStatus(reply, statusOffset, -1);
  try {
    sendLog(logError, "Plug-in %s call failed due to %s", entry, reason);
  } catch (...) {
  }
  // The host always gets 0 back; success or failure shows only in the reply's status.
  return 0;
}

}  // namespace

ipManager* currentManager() { return theManager; }

extern "C" {

int32_t Load(void* request, void* reply) {
  return guarded("Load", reply, loadStatus, [&] {
    ipPluginInstance& descriptor = instance();
    hostCallbackFunction callback = nullptr;
    if (request != nullptr) {
      // The callback arrives as a 64-bit field and is narrowed through uintptr_t to a function
      // pointer.
      uint64_t address = read64(request, layout::loadRequest::callback);
      callback = reinterpret_cast<hostCallbackFunction>(static_cast<uintptr_t>(address));
    }
    setHostCallback(callback);
    setHostIdentity(descriptor.typeWord(), descriptor.moduleName());
    if (reply != nullptr) {
      write32(reply, layout::loadReply::typeWord, descriptor.typeWord());
      write32(reply, layout::loadReply::videoFormat, descriptor.videoFormat());
      write32(reply, layout::loadReply::audioFormat, descriptor.audioFormat());
      // The fixed fields take constant values that do not depend on the descriptor.
      write32(reply, layout::loadReply::fixed20, 0x3000010);
      write32(reply, layout::loadReply::ptzFormat, descriptor.ptzFormat());
      write32(reply, layout::loadReply::fixed28, 0);
      write32(reply, layout::loadReply::fixed32, 0);
      write32(reply, layout::loadReply::fixed36, 0x1000010);
      write32(reply, layout::loadReply::fixed40, 0);
      write32(reply, layout::loadReply::fixed44, 0);
      write32(reply, layout::loadReply::fixed52, 0x1010000);
      write16(reply, layout::loadReply::fixed56, 0);
    }
    // With nothrow, a failed allocation becomes status -1 rather than an exception.
    theManager = new (std::nothrow) ipManager();
    setStatus(reply, loadStatus, theManager != nullptr ? 0 : -1);
  });
}

int32_t Unload(void*, void* reply) {
  // The status stays -1 when no manager was loaded; onUnload runs either way.
  setStatus(reply, unloadStatus, -1);
  return guarded("Unload", reply, unloadStatus, [&] {
    if (theManager != nullptr) {
      ipManager* manager = theManager;
      // Cleared before the delete, so the pointer never names a manager being destroyed.
      theManager = nullptr;
      delete manager;
      setStatus(reply, unloadStatus, 0);
    }
    instance().onUnload();
  });
}

int32_t Open(void*, void* reply) {
  setStatus(reply, openStatus, -1);
  return guarded("Open", reply, openStatus, [&] {
    // Without a manager the preset -1 remains.
    if (theManager == nullptr) return;
    theManager->open();
    setStatus(reply, openStatus, 0);
  });
}

int32_t Close(void*, void* reply) {
  setStatus(reply, closeStatus, -1);
  return guarded("Close", reply, closeStatus, [&] {
    if (theManager == nullptr) return;
    theManager->close();
    setStatus(reply, closeStatus, 0);
  });
}

int32_t Seek(void*, void* reply) {
  setStatus(reply, seekStatus, -1);
  // There is nothing to do here: the status stays -1 and the call returns 0.
  return guarded("Seek", reply, seekStatus, [] {});
}

int32_t Read(void* request, void* reply) {
  setStatus(reply, readStatus, -1);
  // This returns without guarded, leaving status -1, when the request is missing, its read flag is
  // zero, or no manager exists.
  if (request == nullptr || bytes(request)[layout::readRequest::readFlag] == 0 || theManager == nullptr) return 0;
  // The loop's end by an exception is the end of Read, with its own line
  // and status 0; an exception of another type ends it the same way.
  const char* reason = nullptr;
  try {
    // Blocks for the life of the manager's loop. The loop's exceptions are caught here rather than
    // in guarded, so that its end is logged as the thread's exit with status 0.
    theManager->run();
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
    reason = "an exception of unknown type";
  }
  return guarded("Read", reply, readStatus, [&] {
    if (reason == nullptr) {
      sendLog(logTrouble, "Plug-in Read thread exiting.");
    } else {
      sendLog(logSevere, "Plug-in Read thread exiting due to %s", reason);
    }
    setStatus(reply, readStatus, 0);
  });
}

int32_t Write(void* request, void* reply) {
  setStatus(reply, writeStatus, -1);
  return guarded("Write", reply, writeStatus, [&] {
    if (request == nullptr) return;
    uint32_t own = instance().typeWord();
    uint32_t typeWord = read32(request, layout::writeRequest::typeWord);
    // A write carrying the plug-in's own type word is acknowledged with status 0 and not queued.
    if (typeWord == own) {
      setStatus(reply, writeStatus, 0);
      return;
    }
    // A word with bits in 0xFF00 whose 0x0FFF0000 part differs from the own word is also
    // acknowledged and dropped; words with no bits in 0xFF00 pass this test.
    if ((typeWord & 0xFF00) != 0 && (typeWord & 0x0FFF0000) != own) {
      setStatus(reply, writeStatus, 0);
      return;
    }
    uint32_t length = read32(request, layout::writeRequest::length);
    const void* data =
        reinterpret_cast<const void*>(static_cast<uintptr_t>(read64(request, layout::writeRequest::data)));
    const bool readFlag = bytes(request)[layout::writeRequest::readFlag] != 0;
    // Reads, empty or null buffers and calls without a manager leave the status at -1.
    if (readFlag || data == nullptr || length == 0 || theManager == nullptr) return;
    post(msgWrite, data, length, typeWord);
    // A queued value of 1 tells the host the buffer was posted.
    if (reply != nullptr) write32(reply, layout::writeReply::queued, 1);
    setStatus(reply, writeStatus, 0);
  });
}

int32_t IOCTL(void* request, void* reply) {
  setStatus(reply, ioctlStatus, -1);
  return guarded("IOCTL", reply, ioctlStatus, [&] {
    if (request == nullptr) return;
    uint32_t command = read32(request, layout::ioctlRequest::command);
    uint32_t length = read32(request, layout::ioctlRequest::length);
    const void* data =
        reinterpret_cast<const void*>(static_cast<uintptr_t>(read64(request, layout::ioctlRequest::data)));
    // Only command 2 with a non-empty buffer is posted; any other command leaves the status at -1.
    if (command != 2 || data == nullptr || length == 0 || theManager == nullptr) return;
    post(msgConfiguration, data, length, 0);
    if (reply != nullptr) write32(reply, layout::ioctlReply::queued, 1);
    setStatus(reply, ioctlStatus, 0);
  });
}

}  // extern "C"
