// sorv_recovery_fuzzer.cc: libFuzzer target over mutated small card images
// (sixteen clusters of 745 sectors) through mount, check, recovery, list
// search and read handles.
#include "recovery_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavrin::RecoveryFuzzOne(data, size);
  return 0;
}
