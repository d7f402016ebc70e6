/*
 * Runs each pasted text through the encoder twice, unframed and framed by the bracketed-paste
 * markers, and compares the exact bytes.
 */
#include "terminal/paste.h"

#include <string>

#include <gtest/gtest.h>

namespace wexo::terminal {
namespace {

TEST(Paste, NormalisesLineEndsAndFrames) {
  const std::string start = "\x1b[200~", end = "\x1b[201~";
  struct Case {
    // `plain` turns CRLF and LF into one CR; `bracketed` turns CRLF into LF and keeps a lone CR,
    // so "\r\r\n" gives "\r\r" and "\r\n".
    std::string text, plain, bracketed;
  } cases[] = {
      {"a\r\nb", "a\rb", start + "a\nb" + end},
      {"x\ry", "x\ry", start + "x\ry" + end},
      {"", "", start + end},
      {"one\ntwo\n", "one\rtwo\r", start + "one\ntwo\n" + end},
      {"\r\r\n", "\r\r", start + "\r\n" + end},
      {"a\x1b[201~b", "a\x1b[201~b", start + "a[201~b" + end},  // an end marker inside cannot end the paste
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste::paste_bytes(c.text, false), c.plain) << testing::PrintToString(c.text);
    EXPECT_EQ(paste::paste_bytes(c.text, true), c.bracketed) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace wexo::terminal
