// sorv_recovery_fuzzer.cc: libFuzzer target over mutated small card images
// (sixteen clusters of 745 sectors) through mount, check, recovery, list
// search, read handles and recording; results that contradict each other
// (recovery reported done yet the card still needs it, recording leaving a
// card that mounted clean unsound) are findings.
#include <cstdlib>

#include "recovery_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!tavrin::RecoveryFuzzOne(data, size)) std::abort();
  return 0;
}
