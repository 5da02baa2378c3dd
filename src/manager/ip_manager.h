// The plug-in's central object: the request queue, the device table and the
// processing loop that runs inside the host's Read call.
#pragma once

#include <atomic>
#include <cstdint>

#include "hostdoc/device_table.h"
#include "hostdoc/pass_context.h"
#include "support/pt_queue.h"
#include "support/zeroed_buffer.h"

class ipDevice;

class ipManager : public pt::msgqueue, public deviceTable {
 public:
  static constexpr int queueLimit = 5000;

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

  // Parses a queued host buffer, releases it and hands the document on, with
  // the time read once for the message.
  void handleMessage(pt::message& msg) override;

  // The device table (see deviceTable).
  ipDevice* deviceAt(uint32_t number) const override;
  void addDevice(uint32_t number) override;
  bool removeDevice(uint32_t number) override;
  pluginSettings& settings() override { return settings_; }

  // Stores `device` (owned from now on) in the empty slot of `number`; for
  // tests and other factories. Returns false, deleting nothing, when the
  // number is out of range or the slot is taken.
  bool installDevice(uint32_t number, ipDevice* device);

  // One I/O pass; returns the nanoseconds spent in the select step. The
  // clocks are read twice: before the sets are prepared (the context of
  // prepareSelect) and after select (serviceSockets and onTime).
  int64_t ioPass();

  bool stopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
  bool devicesSeen() const { return devicesSeen_; }

 private:
  // Set by close on the Close caller's thread, never cleared; the loop sees
  // it within one pass (relaxed: it publishes no other data).
  std::atomic<bool> stopRequested_{false};
  ipDevice* devices_[deviceSlots] = {};  // index = device number - 1
  bool devicesSeen_ = false;             // a slot has been occupied in an I/O pass
  pluginSettings settings_;              // changed by configuration documents only
  // The pass areas, allocated when first asked for; nullptr when the system
  // refuses the memory.
  const passAreas* lendableAreas();
  // The working memory each device operation of a pass borrows in turn
  // (allocated at the first pass that has a device).
  zeroedBuffer receiveArea_;
  zeroedBuffer assemblyArea_;
  passAreas areas_;
};

// The tick and the UTC time, read once, with `settings`: the loop's one way
// of reading the clocks for what it hands down.
passContext readClock(const pluginSettings& settings);
