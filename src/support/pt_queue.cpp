/*
 * Implements a bounded producer-consumer list. A poster waits on freeSlots, links the message at
 * the tail under listLock, then signals available. The consumer waits on available, unlinks the
 * head under the lock, then returns a slot. msgqueue adds dispatch to handleMessage, then either
 * deletes the message or signals its completion semaphore.
 */
#include "support/pt_queue.h"

#include "support/pt_system.h"

namespace pt {

// The platform semaphore gets a count clamped to zero; an out-of-range initial count or a failed
// creation is then fatal.
timedsem::timedsem(int initial) : semaphore_(static_cast<uint32_t>(initial < 0 ? 0 : initial), 65535) {
  if (initial < 0 || initial > 65535 || !semaphore_.valid()) fatalError(fatalSemaphore, "Timed semaphore failed");
}

bool timedsem::acquire(int timeoutMs) {
  int result = semaphore_.acquire(timeoutMs);
  if (result < 0) fatalError(fatalSemaphore, "Timed semaphore failed");
  // A result of 1 means a count was taken; any other non-negative result, a time-out, gives false.
  return result == 1;
}

void timedsem::release() {
  if (!semaphore_.release()) fatalError(fatalSemaphore, "Timed semaphore failed");
}

jobqueue::jobqueue(int limit) : limit(limit), available(0), freeSlots(limit) {}

jobqueue::~jobqueue() {
  listLock.enter();
  while (head != nullptr) {
    message* msg = head;
    head = msg->next;
    --count;
    if (head == nullptr) tail = nullptr;
    delete msg;
  }
  listLock.leave();
}

bool jobqueue::postMessage(message* msg, int timeoutMs) {
  if (msg == nullptr) fatalError(fatalInvalidMessage, "Invalid message object");
  // The slot is claimed before the lock is taken, so a full queue blocks the poster without
  // holding listLock.
  if (!freeSlots.acquire(timeoutMs)) return false;
  listLock.enter();
  msg->next = nullptr;
  if (tail != nullptr) tail->next = msg;
  tail = msg;
  if (head == nullptr) head = msg;
  ++count;
  listLock.leave();
  // Signalled only after the link is in place, so a woken consumer finds head non-null.
  available.release();
  return true;
}

message* jobqueue::takeMessage() {
  available.acquire(-1);
  listLock.enter();
  message* msg = head;
  head = msg->next;
  --count;
  if (head == nullptr) tail = nullptr;
  listLock.leave();
  freeSlots.release();
  return msg;
}

void msgqueue::drainQueue() {
  while (count >= 1) handleNext();
}

uint32_t msgqueue::handleNext() {
  message* msg = takeMessage();
  // With a completion semaphore the poster keeps ownership and is woken to read the result;
  // otherwise the queue deletes the message.
  auto finish = [msg]() {
    if (msg->completion != nullptr) {
      msg->completion->release();
    } else {
      delete msg;
    }
  };
  uint32_t result;
  try {
    handleMessage(*msg);
    // Read before finish, which may delete the message or let its poster free it.
    result = msg->result;
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

}  // namespace pt
