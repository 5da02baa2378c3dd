// One libFuzzer target: VARNHOLT_FUZZ_TARGET names the entry of
// fuzz_entries.cpp that every input runs through.
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::scope scope;
  fuzzentry::run(VARNHOLT_FUZZ_TARGET, data, size);
  return 0;
}
