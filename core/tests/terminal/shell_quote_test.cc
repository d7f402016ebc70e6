/*
 * Runs shell quoting over a table of words and compares the exact result, so a word quoted without
 * need fails just like one wrongly left bare.
 */
#include "terminal/shell_quote.h"

#include <string>

#include <gtest/gtest.h>

namespace wexo::terminal {
namespace {

// Nothing can be escaped inside single quotes, so an embedded quote closes the string, adds \' and
// reopens it: it's becomes 'it'\''s'.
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

}  // namespace
}  // namespace wexo::terminal
