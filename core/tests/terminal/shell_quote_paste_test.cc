/*
 * Checks shell quoting and paste conversion against tables of literal cases, comparing whole
 * strings exactly. The two tests share no state, and each failure prints the input that caused it.
 */
#include <gtest/gtest.h>

#include "terminal/paste.h"
#include "terminal/shell_quote.h"

namespace wexo::core {
namespace {

// A leading ~/ stays outside the quotes, because the shell expands a tilde only when it is
// unquoted: ~/my dir becomes ~/'my dir'. The empty word needs '' or it would vanish as an
// argument.
TEST(ShellQuote, QuotesOnlyWhatTheShellWouldSplitOrExpand) {
  struct Case {
    std::string word, quoted;
  } cases[] = {
      {"", "''"},
      {"-rf", "-rf"},
      {"/usr/local/bin/x.y_z+1", "/usr/local/bin/x.y_z+1"},
      {"~", "~"},
      {"~alice", "~alice"},
      {"~/", "~/"},
      {"~/~/x", "~/~/x"},
      {"~/my dir", "~/'my dir'"},
      {"~/a'b", "~/'a'\\''b'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"a*b", "'a*b'"},
      {"$HOME", "'$HOME'"},
      {"a;b", "'a;b'"},
      {"line\nnext", "'line\nnext'"},
      {"x/~/y", "x/~/y"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                  // accented letters
      {"\xE6\x97\xA5\xE6\x9C\xAC\xD9\xA3", "\xE6\x97\xA5\xE6\x9C\xAC\xD9\xA3"},  // other scripts and digits
      {"a\xC2\xA0" "b", "'a\xC2\xA0" "b'"},           // a no-break space is not safe
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote::quote_as(c.word), c.quoted) << c.word;
}

// Unbracketed, CR LF and a lone LF each become one CR, so \r\r\n gives \r\r. Bracketed, CR LF
// becomes LF and a lone CR stays.
TEST(Paste, NormalisesLineEndsAndFrames) {
  const std::string start = "\x1b[200~", end = "\x1b[201~";
  struct Case {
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
}  // namespace wexo::core
