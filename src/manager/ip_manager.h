// The plug-in's central object: the request queue, the device table and the
// processing loop that runs inside the host's Read call.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/pt_queue.h"

class ipDevice;

class ipManager : public pt::msgqueue {
 public:
  static constexpr int queueLimit = 5000;
  static constexpr uint32_t deviceSlots = 256;

  ipManager();
  // Deletes the devices in number order, then every message still queued,
  // unhandled (no release notice reaches the host for those buffers).
  ~ipManager() override;

  // Open: module document, onOpen hook, settings file loaded and applied,
  // settings file rewritten and sent. Runs on the Open caller's thread.
  void open();
  // Close: sets the stop flag and calls the onClose hook.
  void close();
  // The processing loop; returns when the stop flag is seen.
  void run();

  // Parses a queued host buffer, releases it and hands the document on.
  void handleMessage(pt::message& msg) override;

  // The device with `number` (1 to 256), or null; number 0 yields null.
  ipDevice* deviceAt(uint32_t number) const;
  // Creates the device through the descriptor and stores it in its slot.
  void addDevice(uint32_t number);
  // Deletes the device after the descriptor's onDeviceRemoved hook; true
  // when a device was removed.
  bool removeDevice(uint32_t number);

  // Stores `device` (owned from now on) in the empty slot of `number`; for
  // tests and other factories. Returns false, deleting nothing, when the
  // number is out of range or the slot is taken.
  bool installDevice(uint32_t number, ipDevice* device);

  // One I/O pass; returns the nanoseconds spent in the select step.
  int64_t ioPass();

  bool stopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
  bool devicesSeen() const { return devicesSeen_; }

 private:
  // Set by close on the host's thread, read by the loop on the thread that
  // runs Read; only the flag itself is shared, so relaxed order is enough.
  std::atomic<bool> stopRequested_{false};  // never cleared
  ipDevice* devices_[deviceSlots] = {};  // index = device number - 1
  bool devicesSeen_ = false;             // a slot has been occupied in an I/O pass
};
