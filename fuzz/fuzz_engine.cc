// libFuzzer's entry for a program built from one target's file: the target registered itself
// when the program started, and is the only one there.
#include "fuzz_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const wexo::fuzz::Target target = wexo::fuzz::registry().begin()->second;
  return target(data, size);
}
