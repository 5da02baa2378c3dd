// One queued host request: a Write or IOCTL buffer waiting for the loop.
#pragma once

#include <cstdint>

#include "support/pt_queue.h"

enum msgKind : uint32_t {
  msgConfiguration = 1,  // configuration document from IOCTL
  msgWrite = 2,          // buffer from Write
};

// The host's buffer is not copied: it stays the host's and is handed back
// with releaseHostBuffer once the manager has handled the message.
class Msg : public pt::message {
 public:
  Msg(uint32_t kind, const void* data, uint32_t length, uint32_t typeWord)
      : pt::message(kind, 0), data(data), length(length), typeWord(typeWord) {}

  uint32_t kind() const { return id; }

  const void* data;   // the host's buffer
  uint32_t length;    // its length in bytes
  uint32_t typeWord;  // the Write request's type word; 0 for IOCTL
};
