// The settings record's members as "config.json" gives them: the lenient enumerations and their
// warnings, the custom shells, the shell, the key bindings and the working directory.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "settings/config.h"
#include "config_support.h"

namespace wexo::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::decode_ok;

// Members missing from the object take their own defaults, strategy Inherit and an empty path. An
// array gives the members by position, strategy first, and may stop early.
TEST(DecodeConfig, WorkingDirectoryMembersDefaultSeparately) {
  EXPECT_EQ(decode_ok(R"({"working_directory": {"strategy": "home"}})").working_directory,
            (WorkingDirectory{WdStrategy::Home, ""}));
  EXPECT_EQ(decode_ok(R"({"working_directory": {"path": "/w"}})").working_directory,
            (WorkingDirectory{WdStrategy::Inherit, "/w"}));
  EXPECT_EQ(decode_ok(R"({"working_directory": ["custom"]})").working_directory,
            (WorkingDirectory{WdStrategy::Custom, ""}));
  // A member given twice is no lenient case: the whole decode fails, unlike a repeated key
  // binding, where the last entry counts.
  EXPECT_FALSE(decode_config(R"({"working_directory": {"path": "a", "path": "b"}})"));
}

// Invalid values of enumerated keys fall back to their default with one warning each.
TEST(DecodeConfig, LenientEnumerations) {
  // The number of warnings tells a value that was accepted from one that fell back to the same
  // default.
  struct Case {
    const char* text;
    std::function<bool(const Config&)> check;
    size_t warnings;
  };
  // A variant may be written as its name or as an object with that one key and null, so
  // {"unified": null} is accepted, while a value of 1 or a second key is not. Case matters in
  // names: "Changes" falls back to Info, whereas git and scm both give the Changes tab. A null is
  // invalid for cursor_style and bell, yet for link_file_open it means no choice and gives no
  // warning. An unknown strategy costs just the strategy: the path /p is kept.
  const Case cases[] = {
      {R"({"cursor_style": "bar"})", [](const Config& c) { return c.cursor_style == CursorStyle::Bar; }, 0},
      {R"({"cursor_style": "blink"})", [](const Config& c) { return c.cursor_style == CursorStyle::Block; }, 1},
      {R"({"cursor_style": null})", [](const Config& c) { return c.cursor_style == CursorStyle::Block; }, 1},
      {R"({"diff_view": {"unified": null}})", [](const Config& c) { return c.diff_view == DiffViewMode::Unified; }, 0},
      {R"({"diff_view": {"unified": 1}})", [](const Config& c) { return c.diff_view == DiffViewMode::Split; }, 1},
      {R"({"diff_view": {"split": null, "unified": null}})",
       [](const Config& c) { return c.diff_view == DiffViewMode::Split; }, 1},
      {R"({"tab_bar_position": 3})", [](const Config& c) { return c.tab_bar_position == TabBarPosition::Left; }, 1},
      {R"({"right_panel_tab": "scm"})", [](const Config& c) { return c.right_panel_tab == RightPanelTab::Changes; }, 0},
      {R"({"right_panel_tab": "git"})", [](const Config& c) { return c.right_panel_tab == RightPanelTab::Changes; }, 0},
      {R"({"right_panel_tab": "Changes"})", [](const Config& c) { return c.right_panel_tab == RightPanelTab::Info; }, 1},
      {R"({"window_backdrop": {"mica": null}})",
       [](const Config& c) { return c.window_backdrop == WindowBackdrop::Mica; }, 0},
      {R"({"window_backdrop": "mica-alt", "new_tab_position": "end", "bell": "both"})",
       [](const Config& c) {
         return c.window_backdrop == WindowBackdrop::MicaAlt && c.new_tab_position == NewTabPosition::End &&
                c.bell == BellMode::Both;
       },
       0},
      {R"({"bell": null})", [](const Config& c) { return c.bell == BellMode::Visual; }, 1},
      {R"({"confirm_close": [], "startup_mode": "max", "update_channel": true})",
       [](const Config& c) {
         return c.confirm_close == ConfirmClose::WhenBusy && c.startup_mode == StartupMode::Normal &&
                c.update_channel == UpdateChannel::Stable;
       },
       3},
      {R"({"working_directory": {"strategy": "elsewhere", "path": "/p"}})",
       [](const Config& c) { return c.working_directory == WorkingDirectory{WdStrategy::Inherit, "/p"}; }, 1},
      {R"({"link_file_open": null})", [](const Config& c) { return !c.link_file_open; }, 0},
      {R"({"link_file_open": "browser"})", [](const Config& c) { return !c.link_file_open; }, 1},
      {R"({"link_file_open": "system"})",
       [](const Config& c) { return c.link_file_open == LinkFileOpen::System; }, 0},
  };
  for (const auto& c : cases) {
    log::Capture cap;
    Config got = decode_ok(c.text);
    EXPECT_TRUE(c.check(got)) << c.text;
    EXPECT_EQ(cap.messages(log::Level::Warn).size(), c.warnings) << c.text;
  }
}

TEST(DecodeConfig, LenientWarningQuotesValueAndReason) {
  log::Capture cap;
  // The warnings name no key, just the value written back as compact JSON: {"alt": 1} becomes
  // {"alt":1}. The empty object fails for its number of keys, the last one for its value, which
  // must be null.
  decode_ok(R"({"cursor_style": "blink", "diff_view": {}, "mouse_zoom_modifier": {"alt": 1}})");
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre("ignoring invalid config value \"blink\": unknown variant `blink`, expected one of "
                          "`block`, `bar`, `underline`; using default",
                          "ignoring invalid config value {}: invalid value: map, expected map with a single key; "
                          "using default",
                          "ignoring invalid config value {\"alt\":1}: invalid type: integer `1`, expected unit; "
                          "using default"));
  EXPECT_EQ(cap.records()[0].target, "wexo_core::core::config");
  cap.clear();
  decode_ok(R"({"right_panel_tab": "Changes"})");
  // The aliases are listed along with the other names, so git and scm both appear although they
  // give the same tab.
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre(HasSubstr("expected one of `info`, `changes`, `git`, `scm`, `files`, `search`, `github`")));
}

TEST(DecodeConfig, CustomShellsAreDroppedWholeOnOneBadEntry) {
  log::Capture cap;
  // The valid Dev entry goes too: 42 fails the list as a whole, and the single warning quotes all
  // of it.
  EXPECT_THAT(decode_ok(R"({"custom_shells": [{"label": "Dev", "program": "zsh"}, 42]})").custom_shells, IsEmpty());
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre("ignoring invalid config value [{\"label\":\"Dev\",\"program\":\"zsh\"},42]: invalid type: "
                          "integer `42`, expected struct CustomShell; using default"));
  cap.clear();
  // Every member of a custom shell has a default, so an entry may be an empty array or lack label
  // and program. An array fills label, program and args in that order, and an unknown member such
  // as other is passed over without a warning.
  EXPECT_THAT(decode_ok(R"({"custom_shells": [["Dev", "zsh"], [], {"args": ["-l"], "other": 1}]})").custom_shells,
              ElementsAre(CustomShell{"Dev", "zsh", {}}, CustomShell{}, CustomShell{"", "", {"-l"}}));
  EXPECT_THAT(cap.records(), IsEmpty());
  for (const char* bad : {R"({"custom_shells": null})", R"({"custom_shells": [["a", "b", [], "d"]]})",
                          R"({"custom_shells": [{"label": 1}]})"}) {
    cap.clear();
    EXPECT_THAT(decode_ok(bad).custom_shells, IsEmpty()) << bad;
    EXPECT_EQ(cap.messages(log::Level::Warn).size(), 1u) << bad;
  }
}

TEST(DecodeConfig, ShellFallsBackToTheLoginShell) {
  struct Case {
    const char* text;
    // Empty where the login shell is to be used; the warning then tells a faulty value from one
    // that asks for it.
    std::optional<ShellConfig> want;
    const char* warning;  // nullptr: none
  };
  // Here program is required, unlike in custom_shells, while args may be left out: one array
  // element is enough, none or three is a fault. Null and a program of blanks alone choose the
  // login shell silently.
  const Case cases[] = {
      {R"({"shell": {"program": "/bin/zsh", "args": ["-l"], "x": 1}})", ShellConfig{"/bin/zsh", {"-l"}}, nullptr},
      {R"({"shell": ["fish"]})", ShellConfig{"fish", {}}, nullptr},
      {R"({"shell": null})", std::nullopt, nullptr},
      {R"({"shell": {"program": "   "}})", std::nullopt, nullptr},
      {R"({"shell": {"args": ["-l"]}})", std::nullopt,
       "ignoring invalid shell {\"args\":[\"-l\"]}: missing field `program`; using the login shell"},
      {R"({"shell": []})", std::nullopt,
       "ignoring invalid shell []: invalid length 0, expected struct ShellConfig with 2 elements; using the login "
       "shell"},
      {R"({"shell": ["a", [], "c"]})", std::nullopt,
       "ignoring invalid shell [\"a\",[],\"c\"]: invalid length 3, expected fewer elements in array; using the "
       "login shell"},
      {R"({"shell": "zsh"})", std::nullopt,
       "ignoring invalid shell \"zsh\": invalid type: string \"zsh\", expected struct ShellConfig; using the login "
       "shell"},
  };
  for (const auto& c : cases) {
    log::Capture cap;
    EXPECT_EQ(decode_ok(c.text).shell, c.want) << c.text;
    if (c.warning)
      EXPECT_THAT(cap.messages(log::Level::Warn), ElementsAre(c.warning));
    else
      EXPECT_THAT(cap.records(), IsEmpty()) << c.text;
  }
}

TEST(DecodeConfig, KeybindingsSkipBadEntriesOneByOne) {
  log::Capture cap;
  Config c = decode_ok(R"({"keybindings": {"copy": "ctrl-b", "paste": 5, "close": "", "split": ["a", "b"],
                                           "zoom": [], "bad": ["a", 1], "dup": "x", "dup": "y",
                                           "gone": "x", "gone": null}})");
  // Eight names less the three refused, paste, bad and gone, leave five. gone is lost although its
  // first entry was valid, since its last is null.
  EXPECT_EQ(c.keybindings.size(), 5u);
  EXPECT_EQ(c.keybindings.at("copy"), KeybindingOverride("ctrl-b"));
  // An empty string is stored as an entry, not dropped, so an action that was unbound differs from
  // one not mentioned; the empty list of zoom is kept as well.
  EXPECT_EQ(c.keybindings.at("close"), KeybindingOverride(""));
  EXPECT_EQ(c.keybindings.at("split"), KeybindingOverride(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.keybindings.at("zoom"), KeybindingOverride(std::vector<std::string>{}));
  EXPECT_EQ(c.keybindings.at("dup"), KeybindingOverride("y"));
  const char* reason = " is not a shortcut, a list of shortcuts, or \"\" to unbind (data did not match any variant "
                       "of untagged enum KeybindingOverride)";
  EXPECT_THAT(cap.messages(log::Level::Warn), ElementsAre(std::string("ignoring keybinding for \"paste\": 5") + reason,
                                                          std::string("ignoring keybinding for \"bad\": [\"a\",1]") + reason,
                                                          std::string("ignoring keybinding for \"gone\": null") + reason));
  // Only an action's last entry counts, also for its warning; warnings follow first appearance.
  cap.clear();
  // copy ends on a valid entry, so its earlier 5 is not even reported. late ends on 2 and loses
  // its valid x; it is reported before mid since its name came first, although the 2 stands after
  // mid.
  c = decode_ok(R"({"keybindings": {"copy": 5, "copy": "a", "late": "x", "mid": 1, "late": 2}})");
  EXPECT_EQ(c.keybindings.size(), 1u);
  EXPECT_EQ(c.keybindings.at("copy"), KeybindingOverride("a"));
  EXPECT_THAT(cap.messages(log::Level::Warn), ElementsAre(std::string("ignoring keybinding for \"late\": 2") + reason,
                                                          std::string("ignoring keybinding for \"mid\": 1") + reason));
  cap.clear();
  // Something other than an object has no actions to go through, so it is set aside whole with one
  // message of its own.
  EXPECT_THAT(decode_ok(R"({"keybindings": []})").keybindings, IsEmpty());
  EXPECT_THAT(cap.messages(log::Level::Warn),
              ElementsAre("ignoring `keybindings` []: expected an object of action name to shortcut"));
}

}  // namespace
}  // namespace wexo::settings
