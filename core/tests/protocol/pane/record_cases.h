// Tables of JSON texts and what a record reader makes of them: the debug text of the value read,
// the value written back compactly, or the reader's failure text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "json/codec.h"

namespace wexo::protocol {

// Reads the text as T: its debug text, or "error: " and the reader's message.
template <class T>
std::string dec(std::string_view text) {
  auto r = json::from_str<T>(text);
  return r ? wexo::debug(*r) : "error: " + r.error().to_string();
}
// Reads the text as T and writes it again compactly.
template <class T>
std::string again(std::string_view text) {
  auto r = json::from_str<T>(text);
  return r ? json::to_string(*r) : "error: " + r.error().to_string();
}
// Reads the text into a JSON value first, then the value as T.
template <class T>
std::string dec_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "error: " + v.error().to_string();
  auto r = json::from_value<T>(*v);
  return r ? wexo::debug(*r) : "error: " + r.error().to_string();
}

struct RecordCase {
  std::string (*fn)(std::string_view);
  std::string_view in;
  std::string out;  // exact, or the start of "error: ..." (positions are left out)
};

inline void run(const std::vector<RecordCase>& cases) {
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::string got = c.fn(c.in);
    if (c.out.starts_with("error: "))
      EXPECT_TRUE(got.starts_with(c.out)) << got;
    else
      EXPECT_EQ(got, c.out);
  }
}

}  // namespace wexo::protocol
