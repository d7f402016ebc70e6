/*
 * Keeps the map of targets that registrations fill, and ends the process on a failed check.
 */
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz_registry.h"

namespace wexo::fuzz {

std::map<std::string, Target, std::less<>>& registry() {
  // Built on first call, so static registrations find it ready in any file order.
  static std::map<std::string, Target, std::less<>> targets;
  return targets;
}

// A repeated name keeps its first target.
Registration::Registration(std::string_view name, Target target) { registry().emplace(std::string(name), target); }

void fail(std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %.*s\n", file, line, static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace wexo::fuzz
