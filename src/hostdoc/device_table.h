// The device table as the document code sees it: the manager implements it,
// the configuration, command and settings documents work through it.
#pragma once

#include <cstdint>

#include "hostdoc/pass_context.h"

class ipDevice;

class deviceTable {
 public:
  static constexpr uint32_t deviceSlots = 256;

  virtual ~deviceTable() = default;

  // The device with `number` (1 to 256), or null; number 0 yields null.
  virtual ipDevice* deviceAt(uint32_t number) const = 0;
  // Creates the device through the descriptor and stores it in its slot.
  virtual void addDevice(uint32_t number) = 0;
  // Deletes the device after the descriptor's onDeviceRemoved hook; true
  // when a device was removed.
  virtual bool removeDevice(uint32_t number) = 0;
  // The plug-in-wide settings: configuration documents change them, the
  // settings file records them, the loop hands them to every device.
  virtual pluginSettings& settings() = 0;
};
