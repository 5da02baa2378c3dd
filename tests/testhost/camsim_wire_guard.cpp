// A test program that runs simulated cameras fails when any camera refused a
// request for its form: the cameras check each CGI and RTSP request byte for
// byte, and a count that grows during the program is a wire fault of the
// plug-in (or a check of camsim's that is too strict). ctest runs one test
// per process, so the failure lands on the test that sent the request.
#include "camsim/fleet.h"

#include <gtest/gtest.h>

namespace {

class WireEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { start_ = camsim::rejectedRequests(); }
  void TearDown() override {
    uint64_t refused = camsim::rejectedRequests() - start_;
    EXPECT_EQ(refused, 0u) << "simulated cameras refused " << refused
                           << " request(s) for their form; the last:\n"
                           << camsim::lastRejection();
  }

 private:
  uint64_t start_ = 0;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WireEnvironment);

}  // namespace
