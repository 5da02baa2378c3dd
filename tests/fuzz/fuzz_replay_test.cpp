// Replays every kept fuzz input through the same entry code as the libFuzzer
// targets: the regression inputs of faults the fuzzers found
// (fuzz/regressions/<target>/) and the seed corpora (fuzz/corpus/<target>/).
// In the sanitizer build this is where a regression shows as an ASan or UBSan
// report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* folder : {"regressions", "corpus"}) {
    fs::path directory = fs::path(VARNHOLT_FUZZ_DIR) / folder / target;
    if (!fs::is_directory(directory)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, EveryKeptInputRunsThrough) {
  const std::string target = GetParam();
  std::vector<fs::path> inputs = inputsOf(target);
  ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << target;
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::vector<uint8_t> bytes = bytesOf(input);
    fuzzentry::scope scope;
    ASSERT_TRUE(fuzzentry::run(target, bytes.data(), bytes.size()));
  }
  RecordProperty("inputs", static_cast<int>(inputs.size()));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         testing::Values("host_documents", "cgi_replies", "rtsp_session", "interleaved",
                                                         "depth_guard", "settings_roundtrip"));

}  // namespace
