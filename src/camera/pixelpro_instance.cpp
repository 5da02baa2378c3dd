/*
 * Supplies the host with this camera family's device factory and its connection defaults, taken
 * from build-time macros. familyInstance hands out one descriptor, shared by every caller.
 */
#include "camera/pixelpro_instance.h"

#include <new>

#include "camera/pixelpro_device.h"

#ifndef VARNHOLT_DEFAULT_USERNAME
#error "VARNHOLT_DEFAULT_USERNAME comes from the build settings"
#endif

// Uses nothrow new, so a failed allocation returns null instead of throwing, and the caller must
// check the result.
ipDevice* pixelproInstance::createDevice(uint32_t number) { return new (std::nothrow) pixelproDevice(number); }
uint32_t pixelproInstance::defaultPort() const { return VARNHOLT_DEFAULT_PORT; }
// The #error above checks only the username macro; VARNHOLT_DEFAULT_PORT and
// VARNHOLT_DEFAULT_PASSWORD must also be defined, or this file does not compile.
std::string pixelproInstance::defaultUsername() const { return VARNHOLT_DEFAULT_USERNAME; }
std::string pixelproInstance::defaultPassword() const { return VARNHOLT_DEFAULT_PASSWORD; }

ipPluginInstance& familyInstance() {
  // Created on first use (thread-safe), destroyed when the library is unloaded.
  static pixelproInstance descriptor;
  return descriptor;
}
