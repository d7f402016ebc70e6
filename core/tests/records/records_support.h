// Helpers of the records tests.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.h"

namespace wexo::records::testing {

// The error text of a failed decode, or "ok".
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::from_str<T>(text);
  return r ? "ok" : r.error().to_string();
}

}  // namespace wexo::records::testing
