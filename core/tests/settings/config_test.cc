// Decoding "config.json" into the settings record: defaults of absent keys, strict keys, the
// values of each kind and the array form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/codec.h"
#include "settings/config.h"
#include "config_support.h"

namespace wexo::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::decode_ok;

TEST(DecodeConfig, EmptyObjectGivesDefaultsExceptLinkFileOpen) {
  Config want;
  // Decoding alone leaves this field unset when the key is absent, so that the load can still tell
  // a missing choice from a given one and settle it by whether a command is set.
  want.link_file_open.reset();
  EXPECT_EQ(decode_ok("{}"), want);
  EXPECT_EQ(decode_ok("[]"), want);
  EXPECT_EQ(want.word_separators.size(), 19u);
  EXPECT_EQ(want.font_fallbacks.size(), 4u);
}

TEST(DecodeConfig, StrictKeysAcceptTheirTypeOnly) {
  struct Case {
    const char* text;
    // Compared as a part of the message, so most cases leave out the position.
    const char* error;  // nullptr: decodes
  };
  // The second case also pins the position: in `{"font_size": "15"}` the string spans columns 15
  // to 18, and the error names its last byte. Null is refused for a plain text but accepted for
  // the optional keys, and an unknown key is skipped with whatever it holds, while a known one may
  // not be repeated.
  const Case cases[] = {
      {R"({"font_size": 15})", nullptr},
      {R"({"font_size": "15"})", "invalid type: string \"15\", expected f32 at line 1 column 18"},
      {R"({"scrollback_limit": -1})", "invalid value: integer `-1`"},
      {R"({"scrollback_limit": 2.5})", "invalid type: floating point `2.5`"},
      {R"({"font_family": null})", "invalid type: null, expected a string"},
      {R"({"window_opacity": null, "font_family_bold": null, "window_blur": null})", nullptr},
      {R"({"not_a_key": {"deep": [1, {"x": null}]}, "theme": "dark"})", nullptr},
      {R"({"theme": "a", "theme": "b"})", "duplicate field `theme`"},
      {R"({"env": {"A": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"hidden_agent_sessions": "x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"working_directory": 3})", "expected struct WorkingDirectory"},
      {R"({"theme": "x"} x)", "trailing characters"},
      {R"({"theme": "x")", "EOF while parsing an object"},
      {R"({"keybindings": {"a": )", "EOF while parsing a value"},
      {"42", "invalid type: integer `42`, expected struct Config"},
  };
  for (const auto& c : cases) {
    auto r = decode_config(c.text);
    if (c.error == nullptr) {
      // The message after `<<` is evaluated only when the check fails, so `error()` is not asked
      // of a good result.
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().to_string(), HasSubstr(c.error)) << c.text;
    }
  }
}

// Keys that name one agent several ways are kept in the file's order, so that the first of them
// decides the same way on every run.
TEST(DecodeConfig, AgentLaunchKeepsTheFilesOrder) {
  // The names differ in case and in outer spaces only. Decoding neither trims nor merges them, so
  // all eight have to come back as written.
  const std::vector<std::string> keys{" Claude ", "CLAUDE", "claude", "codex", "Codex", "gemini", " gemini", "aider"};
  std::string text;
  for (const std::string& k : keys) text += (text.empty() ? "" : ", ") + ("\"" + k + "\": \"" + k + " run\"");
  const Config c = decode_ok("{\"agent_launch\": {" + text + "}}");
  std::vector<std::string> seen;
  for (const auto& [key, value] : c.agent_launch) seen.push_back(key);
  EXPECT_EQ(seen, keys);
}

TEST(DecodeConfig, ValuesOfEachKind) {
  Config c = decode_ok(R"({
    "font_size": 15, "scrollback_limit": 5000, "hidden_agent_sessions": ["b", "a", "b"],
    "env": {"X": "1", "X": "2"}, "agent_launch": {"claude": "claude --fast"},
    "shell_frecency": {"zsh": {"count": 2, "last_used": 9}}, "window_opacity": 0.5,
    "ssh_profiles": [{"name": "box", "port": 2222}]})");
  EXPECT_EQ(c.font_size, 15.0f);
  EXPECT_EQ(c.scrollback_limit, 5000u);
  // The sessions are kept as a set: sorted, and "b" only once.
  EXPECT_THAT(c.hidden_agent_sessions, ElementsAre("a", "b"));
  // Within a map the later of two equal keys wins, unlike a repeated field of the record itself,
  // which is an error.
  EXPECT_EQ(c.env.at("X"), "2");
  EXPECT_EQ(*c.agent_launch.find("claude"), "claude --fast");
  EXPECT_EQ(c.shell_frecency.at("zsh"), (ProfileUsage{2, 9}));
  EXPECT_EQ(c.window_opacity, 0.5f);
  ASSERT_EQ(c.ssh_profiles.size(), 1u);
  EXPECT_EQ(c.ssh_profiles[0].port, 2222);
}

TEST(DecodeConfig, ArrayFormFollowsDeclarationOrder) {
  Config c = decode_ok(R"(["Fira Code"])");
  // A shorter array is no error; the fields after its last element keep their defaults.
  EXPECT_EQ(c.font_family, "Fira Code");
  EXPECT_EQ(c.font_fallbacks, default_font_fallbacks());
  // Elements 19 (window_backdrop, lenient) and 22 (keybindings) go through their own decoders.
  c = decode_ok(R"(["F", [], null, null, null, false, 12, 1.2, 14, null, "t", "p", true, "l", "d", false, null,
                    null, "blur", false, true, {"k": "x"}])");
  // Elements are counted from one here, so "blur" is the 19th and the map with "k" the 22nd.
  EXPECT_EQ(c.window_backdrop, WindowBackdrop::Blur);
  EXPECT_EQ(c.keybindings.at("k"), KeybindingOverride("x"));
  // An empty list that is given replaces the default fallbacks, whereas a missing element keeps
  // them.
  EXPECT_TRUE(c.font_fallbacks.empty());

  // Every field in order, as written from a record, reads back equal; one element more fails.
  Config custom;
  // A few values unlike the defaults, two of them enumerations and one in the list form of a key
  // binding, so that a field read from the wrong place would show.
  custom.theme = "dark";
  custom.cursor_style = CursorStyle::Underline;
  custom.link_file_open = LinkFileOpen::System;
  custom.keybindings["k"] = std::vector<std::string>{"a"};
  json::Array fields;
  // Held in a variable because `as_object()` gives a pointer into it; a temporary would be gone
  // before the loop starts.
  const json::Value written = json::to_value(custom);
  for (const auto& [key, value] : *written.as_object()) fields.push_back(value);
  // The number of written fields. Adding or removing a field of the record changes it, and this
  // line with it.
  ASSERT_EQ(fields.size(), 96u);
  EXPECT_EQ(decode_ok(json::to_string(json::Value(fields))), custom);
  // The 97th element has no field to go to, so even a null is refused.
  fields.emplace_back(nullptr);
  auto r = decode_config(json::to_string(json::Value(fields)));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().to_string(), HasSubstr("trailing characters"));
}

}  // namespace
}  // namespace wexo::settings
