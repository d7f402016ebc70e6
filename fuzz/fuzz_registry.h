#pragma once
// The targets linked into the replay test, by name.

#include <map>
#include <string>

#include "fuzz_target.h"

namespace wexo::fuzz {
std::map<std::string, Target, std::less<>>& registry();
}
