// Settings decoding for the settings tests.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "settings/config.h"

namespace wexo::settings::testing {

// The settings decoded from `text`; a failure fails the test and gives the defaults.
inline Config decode_ok(std::string_view text) {
  auto r = decode_config(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Config{};
}

}  // namespace wexo::settings::testing
