// Filters shared by the host document handlers.
#pragma once

#include <cstdint>

#include <tinyxml.h>

#include "hostdoc/device_table.h"
#include "hostdoc/plugin_instance.h"
#include "support/host_text.h"

// True when the element's integer ID attribute equals the descriptor's type word.
inline bool hasOwnId(const TiXmlElement& element) {
  int32_t id = 0;
  if (!hostIntegerAttribute(element, "ID", id)) return false;
  return static_cast<uint32_t>(id) == instance().typeWord();
}

// The integer Number attribute when it lies in 1 to 256, else 0.
inline uint32_t deviceNumberOf(const TiXmlElement& element) {
  int32_t number = 0;
  if (!hostIntegerAttribute(element, "Number", number)) return 0;
  if (number < 1 || number > static_cast<int>(deviceTable::deviceSlots)) return 0;
  return static_cast<uint32_t>(number);
}
