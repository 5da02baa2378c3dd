// Options for a fleet under test and the credentials its cameras expect.
#pragma once

#include "camsim/base64.h"
#include "camsim/fleet.h"

#include <gtest/gtest.h>

#include <memory>

namespace camsim_test {

inline camsim::FleetOptions fleetOptions(int cameras = 1) {
  camsim::FleetOptions o;
  o.cameras = cameras;
  o.clipPath = CAMSIM_TEST_CLIP;
  o.username = "ADMIN";
  o.password = "5813";
  return o;
}

inline std::string goodCredentials() { return camsim::base64Encode(std::string("ADMIN:5813")); }

// Starts a fleet or fails the test.
inline std::unique_ptr<camsim::Fleet> startFleet(const camsim::FleetOptions& options) {
  auto fleet = std::make_unique<camsim::Fleet>(options);
  EXPECT_TRUE(fleet->start()) << fleet->lastError();
  return fleet;
}

}  // namespace camsim_test
