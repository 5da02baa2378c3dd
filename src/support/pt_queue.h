// The runtime's message queue: a bounded, thread-safe list of messages with a
// virtual handler, consumed by one thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform_sync.h"

namespace pt {

// Polymorphic root.
class unknown {
 public:
  virtual ~unknown() = default;
};

// Copying forbidden.
class noncopyable {
 public:
  noncopyable() = default;
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

// A counting semaphore with a maximum count of 65,535. Any failure of the
// underlying semaphore is fatal ("Timed semaphore failed").
class timedsem : public unknown, public noncopyable {
 public:
  explicit timedsem(int initial);
  // Waits up to `timeoutMs` (-1 = without limit); true when a count was taken.
  bool acquire(int timeoutMs = -1);
  void release();

 private:
  platform::semaphore semaphore_;
};

class message : public unknown {
 public:
  message(uint32_t id, uint32_t param) : id(id), param(param) {}

  message* next = nullptr;        // link to the next message in the queue
  timedsem* completion = nullptr; // when set, signalled instead of deleting the message
  uint32_t id;                    // message id
  uint32_t param;                 // parameter
  uint32_t result = 0;            // result of the processing step
};

class jobqueue : public noncopyable {
 public:
  explicit jobqueue(int limit);
  // Deletes every message still queued, unhandled.
  virtual ~jobqueue();

  // Appends `msg` at the tail, waiting up to `timeoutMs` (-1 = without limit)
  // for a free place. False, with the message untouched, on time-out. A null
  // message is fatal ("Invalid message object"). Any thread.
  bool postMessage(message* msg, int timeoutMs = -1);

  // Number of queued messages; may be read without the lock as an estimate.
  int pendingCount() const { return count.load(std::memory_order_relaxed); }

 protected:
  // Takes the head message (consumer thread only; waits when empty).
  message* takeMessage();

  int limit;                  // most messages the queue can hold
  message* tail = nullptr;    // last message, where posts append
  message* head = nullptr;    // first message, where takes remove
  std::atomic<int> count{0};  // number of messages in the list
  timedsem available;         // counts messages ready to be taken
  timedsem freeSlots;         // counts free places
  platform::lock listLock;    // guards head, tail, count and the links
};

class msgqueue : public jobqueue {
 public:
  explicit msgqueue(int limit) : jobqueue(limit) {}
  ~msgqueue() override = default;

  // Called for every message taken off the queue, on the consumer thread.
  virtual void handleMessage(message& msg) = 0;

  // Handles messages until the list is empty; never waits for one to arrive.
  void drainQueue();

  // Takes the head message, handles it and finishes it (deleted, or its
  // completion signalled); returns its result. An exception from the handler
  // passes through after the message has been finished.
  uint32_t handleNext();
};

}  // namespace pt
