/*
 * Runs tables of inputs through `keys::parse`: accepted keys are compared by canonical name and
 * terminal bytes, refused ones by error kind and full message. The listings of keys and aliases
 * are checked as whole strings, and their entries are then fed back through the parser. The
 * refusals quote the same vocabulary, so a new named key changes the expected text in two tests.
 */
#include "keys.h"

#include <gtest/gtest.h>

namespace wexo::cli {
namespace {

struct Accepted {
  std::string_view input;
  std::string_view name;
  // A view rather than a C string, because `c-@` yields a single NUL byte; its case gives the
  // length 1, without which the expected value would be empty.
  std::string_view bytes;
};

TEST(ParseKey, AcceptsNamesAliasesAndChords) {
  // Outer whitespace is dropped, Unicode spaces included. Ctrl ignores case and keeps the low five
  // bits of the letter: `c` is 0x63 and gives 0x03. `c-?` is the exception with 0x7f. Alt puts ESC
  // before the character and keeps its case, so `M-x` and `M-X` stay distinct.
  const Accepted cases[] = {
      {" Enter ", "enter", "\r"},
      {"RETURN", "enter", "\r"},
      {"cr", "enter", "\r"},
      {"\u00a0\ttab\u3000", "tab", "\t"},
      {"Shift-Tab", "backtab", "\x1b[Z"},
      {"esc", "escape", "\x1b"},
      {"del", "delete", "\x1b[3~"},
      {"bs", "backspace", "\x7f"},
      {"up", "up", "\x1b[A"},
      {"End", "end", "\x1b[F"},
      {"pgup", "pageup", "\x1b[5~"},
      {"PgDn", "pagedown", "\x1b[6~"},
      {"pgdown", "pagedown", "\x1b[6~"},
      {"C-c", "c-c", "\x03"},
      {"ctrl-C", "c-c", "\x03"},
      {"Control-c", "c-c", "\x03"},
      {"c-a", "c-a", "\x01"},
      {"c-z", "c-z", "\x1a"},
      {"c-@", "c-@", std::string_view("\0", 1)},
      {"c-[", "c-[", "\x1b"},
      {"c-\\", "c-\\", "\x1c"},
      {"c-]", "c-]", "\x1d"},
      {"c-^", "c-^", "\x1e"},
      {"c-_", "c-_", "\x1f"},
      {"c-?", "c-?", "\x7f"},
      {"M-x", "m-x", "\x1bx"},
      {"M-X", "m-X", "\x1bX"},
      {" meta-Q ", "m-Q", "\x1bQ"},
      {"alt-\u00e9", "m-\u00e9", "\x1b\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto key = keys::parse(c.input);
    // Has to stop the test on failure, as the lines below dereference the result.
    ASSERT_TRUE(key) << c.input << ": " << key.error().to_string();
    EXPECT_EQ(key->name, c.name) << c.input;
    EXPECT_EQ(key->bytes, c.bytes) << c.input;
  }
}

TEST(ParseKey, RefusesWithMessagesThatQuoteTheInput) {
  const std::string unknown_tail =
      "' is not a key. Known keys: enter, escape, tab, backtab, space, backspace, delete, up, down, right, left, "
      "home, end, pageup, pagedown, C-<char> (Ctrl), M-<char> (Alt). Anything else can be sent as text.";
  // Ctrl messages quote the lower-cased chord, `ab` for `c-AB`, while Alt messages quote the input
  // with its spaces. A prefix with nothing after it falls through to the general refusal. An
  // invalid byte is shown as U+FFFD, which keeps the message valid UTF-8.
  const struct {
    std::string_view input;
    std::string message;
  } cases[] = {
      {"c-1", "Ctrl-1 is not a control character — Ctrl takes a-z or one of @ [ \\ ] ^ _ ?"},
      {"C-\u00e9", "Ctrl-\u00e9 is not a control character — Ctrl takes a-z or one of @ [ \\ ] ^ _ ?"},
      {"c-AB", "'ab' is not a Ctrl chord — it takes a single character, as in C-c"},
      {" meta-ab ", "' meta-ab ' is not a key — Alt takes a single character, as in M-x"},
      {"c-", "'c-" + unknown_tail},
      {"ctrl-", "'ctrl-" + unknown_tail},
      {"m-", "'m-" + unknown_tail},
      {"alt-", "'alt-" + unknown_tail},
      {"", "'" + unknown_tail},
      {" F1", "' F1" + unknown_tail},
      {"insert", "'insert" + unknown_tail},
      {"m-\xff", "'m-\xef\xbf\xbd" + unknown_tail},
  };
  for (const auto& c : cases) {
    auto key = keys::parse(c.input);
    ASSERT_FALSE(key) << c.input;
    EXPECT_EQ(key.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(key.error().to_string(), c.message);
  }
}

TEST(KeyVocabulary, ListsNamedKeysAndAliasesInOrder) {
  EXPECT_EQ(keys::vocabulary(),
            "enter, escape, tab, backtab, space, backspace, delete, up, down, right, left, home, end, "
            "pageup, pagedown, C-<char> (Ctrl), M-<char> (Alt)");
  EXPECT_EQ(keys::alias_names(), "return, cr, esc, del, bs, shift-tab, pgup, pgdn, pgdown");
  // Every alias stands for a named key, and every named key parses to itself.
  for (const KeyAlias& a : keys::aliases()) EXPECT_EQ(keys::parse(a.alias)->name, a.target);
  // Comparing bytes, and not merely success, catches a name that resolves to some other key's
  // entry.
  for (const NamedKey& k : keys::named()) EXPECT_EQ(keys::parse(k.name)->bytes, k.bytes);
}

}  // namespace
}  // namespace wexo::cli
