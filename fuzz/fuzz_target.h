#pragma once
// One fuzz target per file: WEXO_FUZZ_TARGET(name)(const uint8_t* data, size_t size) { … }.
// The target is registered under its name: fuzz_replay_test runs it on every seed and every kept
// finding under fuzz/corpus/<name>/ and fuzz/regressions/<name>/, and in a libFuzzer program
// (fuzz_engine.cc) it is the one target libFuzzer is given.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wexo::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

struct Registration {
  Registration(std::string_view name, Target target);
};

// A broken property: prints what and where, then aborts, which both engines report as a finding.
[[noreturn]] void fail(std::string_view what, const char* file, int line);

inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace wexo::fuzz

#define WEXO_FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::wexo::fuzz::fail("check failed: " #cond, __FILE__, __LINE__))

#define WEXO_FUZZ_TARGET(name)                                                               \
  static int wexo_fuzz_one_##name(const uint8_t*, size_t);                                   \
  static const ::wexo::fuzz::Registration wexo_fuzz_registration_##name(#name, wexo_fuzz_one_##name); \
  static int wexo_fuzz_one_##name
