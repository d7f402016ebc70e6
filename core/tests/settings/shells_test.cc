#include "settings/shells.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "json/codec.h"

namespace wexo::settings::shells {
namespace {

namespace fs = std::filesystem;

// A scratch tree of fake shell files.
class ShellsTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("wexo-shells-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates a regular (not executable) file and returns its path.
  std::string file(const std::string& rel) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    return p.string();
  }
  std::string dir(const std::string& rel) {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  static DetectedShell detected(std::string label, std::string program) {
    return DetectedShell{std::move(label), std::move(program), {}, true, false};
  }

  fs::path root_;
};

TEST_F(ShellsTest, FirstPlaceAFileNameIsFoundWins) {
  file("a/bash");
  file("b/bash");
  file("b/zsh");
  // The login shell beats PATH; an earlier directory beats a later one; names in table order.
  auto found = detect_shells_from({"", at("b") + ":" + at("a"), at("a/bash")});
  EXPECT_EQ(found, (std::vector<DetectedShell>{detected("bash", at("a/bash")), detected("zsh", at("b/zsh"))}));

  // Empty, relative and "." entries are dropped; trailing slashes are not doubled.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);  // so that the relative entry "b" would find b/bash
  found = detect_shells_from({"", ":.:b::" + at("a") + "//", "/nonexistent/sh"});
  fs::current_path(cwd);
  EXPECT_EQ(found, (std::vector<DetectedShell>{detected("bash", at("a") + "/bash")}));
}

TEST_F(ShellsTest, OnlyRegularFilesCountAndNamesAreLabels) {
  file("real/fish");
  dir("bin/zsh");  // a directory is no shell
  ASSERT_EQ(::symlink(at("real/fish").c_str(), at("bin/fish").c_str()), 0);
  ASSERT_EQ(::symlink(at("real/missing").c_str(), at("bin/dash").c_str()), 0);
  file("bin/nu");
  file("other/NU");
  file("other/tmux");
  // A line with a NUL byte names no file, even when the part before the NUL does.
  const std::string etc = "# comment\n\n   " + at("other/tmux") + "  \r\n" + at("other/NU") + "\n#" + at("bin/nu") +
                          "\n" + at("other/tmux") + std::string("\0/x\n", 4);
  auto found = detect_shells_from({etc, at("bin"), "/nonexistent"});
  EXPECT_EQ(found, (std::vector<DetectedShell>{detected("fish", at("bin/fish")), detected("Nushell", at("bin/nu")),
                                               detected("tmux", at("other/tmux")), detected("Nushell", at("other/NU"))}));
}

TEST(LoginShell, PasswordDatabaseThenShellThenSh) {
  EXPECT_EQ(login_shell_from("/bin/zsh", "/bin/bash"), "/bin/zsh");
  EXPECT_EQ(login_shell_from(" \t", " /bin/bash\n"), "/bin/bash");
  EXPECT_EQ(login_shell_from(std::nullopt, std::nullopt), "sh");
  EXPECT_EQ(login_shell_from("", ""), "sh");
  EXPECT_FALSE(login_shell().empty());
}

TEST(PathNames, BasenameAndCanonicalForm) {
  struct Case {
    std::string path, base;
  } cases[] = {{"/usr/bin/zsh", "zsh"}, {"zsh", "zsh"}, {"bin/", "bin"}, {"/usr/bin/.", "bin"}, {"a//b", "b"},
               {"/", "/"}, {"..", ".."}, {"a/..", "a/.."}, {".", "."}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(basename(c.path), c.base) << c.path;
  EXPECT_EQ(comparable_program_path("/nonexistent/../x"), "/nonexistent/../x");
  EXPECT_EQ(comparable_program_path("/usr/./bin/../bin"), comparable_program_path("/usr/bin"));
  const std::string with_nul("/usr/bin\0/zsh", 13);
  EXPECT_EQ(comparable_program_path(with_nul), with_nul);
}

TEST_F(ShellsTest, InventoryPicksTheDefault) {
  const std::string zsh = file("usr/bin/zsh"), bash = file("bin/bash"), other_zsh = file("opt/zsh/bin/zsh");
  const std::vector<DetectedShell> found{detected("bash", bash), detected("zsh", zsh)};
  const std::vector<CustomShell> none;

  // No setting: the login shell's entry is the default, nothing is added.
  auto inv = inventory_from(std::nullopt, none, found, bash);
  EXPECT_EQ(inv, (ShellInventory{found, "bash"}));
  // A login shell that was not found still names the default.
  inv = inventory_from(std::nullopt, none, found, "/usr/local/bin/xonsh");
  EXPECT_EQ(inv, (ShellInventory{found, "xonsh"}));
  // A blank configured program counts as none.
  inv = inventory_from(ShellConfig{"  ", {"-x"}}, none, found, bash);
  EXPECT_EQ(inv.default_name, "bash");

  // A bare configured name matches by file name; the entry takes the configured program and args.
  inv = inventory_from(ShellConfig{"zsh", {"-l"}}, none, found, bash);
  EXPECT_EQ(inv.default_name, "zsh");
  EXPECT_EQ(inv.shells[1], (DetectedShell{"zsh", "zsh", {"-l"}, false, false}));
  EXPECT_EQ(inv.shells.size(), 2u);

  // A configured path matches by canonical path, through a link too.
  ASSERT_EQ(::symlink(zsh.c_str(), at("zsh-link").c_str()), 0);
  inv = inventory_from(ShellConfig{at("zsh-link"), {}}, none, found, bash);
  EXPECT_EQ(inv.shells[1], (DetectedShell{"zsh", at("zsh-link"), {}, false, false}));

  // A different file of the same name is put first and marked.
  inv = inventory_from(ShellConfig{other_zsh, {"-i"}}, none, found, bash);
  EXPECT_EQ(inv.default_name, "zsh (Configured)");
  ASSERT_EQ(inv.shells.size(), 3u);
  EXPECT_EQ(inv.shells[0], (DetectedShell{"zsh (Configured)", other_zsh, {"-i"}, false, false}));
  // A configured path never matches a bare detected program.
  inv = inventory_from(ShellConfig{"/bin/fish", {}}, none, {detected("fish", "fish")}, bash);
  EXPECT_EQ(inv.default_name, "fish (Configured)");
}

TEST_F(ShellsTest, CustomShellsGetUniqueLabels) {
  const std::string bash = file("bin/bash");
  const std::vector<CustomShell> custom{
      {"bash", "/opt/bash", {"--norc"}},  // the default's label
      {"", "  ", {}},                     // no program
      {"  bash ", " /opt/bash2 ", {}},     // taken twice now
      {"", "/opt/tool/fish", {}},         // label from the program
  };
  log::Capture capture;
  auto inv = inventory_from(std::nullopt, custom, {detected("bash", bash)}, bash);
  ASSERT_EQ(inv.shells.size(), 4u);
  EXPECT_EQ(inv.shells[1], (DetectedShell{"bash (Custom)", "/opt/bash", {"--norc"}, false, true}));
  EXPECT_EQ(inv.shells[2], (DetectedShell{"bash (Custom) (Custom)", "/opt/bash2", {}, false, true}));
  EXPECT_EQ(inv.shells[3], (DetectedShell{"fish", "/opt/tool/fish", {}, false, true}));
  EXPECT_EQ(inv.default_name, "bash");
  EXPECT_EQ(capture.records(),
            (std::vector<log::Record>{{log::Level::Warn, "wexo_core::core::shells", "custom_shells[1] has no program; skipping it"}}));

  // The default's label is avoided even when no entry carries it.
  inv = inventory_from(std::nullopt, {{"xonsh", "/opt/xonsh", {}}}, {}, "/missing/xonsh");
  EXPECT_EQ(inv.shells[0].label, "xonsh (Custom)");
}

}  // namespace
}  // namespace wexo::settings::shells

namespace wexo::settings {
namespace {

TEST(ShellRecords, ReadFromAReply) {
  const ShellInventory want{{{"zsh", "/bin/zsh", {"-l"}, true, false}, {"mine", "/opt/x", {}, false, true}}, "zsh"};
  const std::string object =
      R"({"shells":[{"label":"zsh","program":"/bin/zsh","args":["-l"],"extra":1},)"
      R"({"label":"mine","program":"/opt/x","args":[],"args_are_wexo_defaults":false,"user_authored":true}],"default_name":"zsh"})";
  EXPECT_EQ(json::from_str<ShellInventory>(object).value(), want);
  const std::string arrays = R"([[["zsh","/bin/zsh",["-l"]],["mine","/opt/x",[],false,true]],"zsh"])";
  EXPECT_EQ(json::from_str<ShellInventory>(arrays).value(), want);
  EXPECT_EQ(json::from_str<ShellInventory>(json::to_string(want)).value(), want);

  struct Case {
    std::string json, error;
  } refused[] = {
      {R"({"shells":[]})", "missing field `default_name` at line 1 column 13"},
      {R"({"shells":[{"label":"a","args":[]}],"default_name":"a"})", "missing field `program` at line 1 column 34"},
      {R"({"shells":[],"shells":[],"default_name":"a"})", "duplicate field `shells` at line 1 column 21"},
      {R"([[["a","/a"]],"a"])", "invalid length 2, expected struct DetectedShell with 5 elements at line 1 column 12"},
      {R"("x")", "invalid type: string \"x\", expected struct ShellInventory at line 1 column 3"},
      {R"({"shells":[1],"default_name":"a"})", "invalid type: integer `1`, expected struct DetectedShell at line 1 column 12"},
  };
  for (const auto& c : refused) EXPECT_EQ(json::from_str<ShellInventory>(c.json).error().to_string(), c.error) << c.json;
}

TEST(ShellRecords, DebugText) {
  const ShellInventory inv{{{"sh", "/bin/sh", {}, true, false}}, "sh"};
  EXPECT_EQ(debug(inv),
            "ShellInventory { shells: [DetectedShell { label: \"sh\", program: \"/bin/sh\", args: [], "
            "args_are_wexo_defaults: true, user_authored: false }], default_name: \"sh\" }");
  EXPECT_TRUE(debug_pretty(inv).starts_with("ShellInventory {\n    shells: [\n        DetectedShell {\n"));
}

}  // namespace
}  // namespace wexo::settings

namespace wexo::settings::shells {
namespace {

TEST_F(ShellsTest, InventoryReadsTheSettings) {
  const std::string config_dir = dir("config");
  std::ofstream(config_dir + "/config.json")
      << R"({"shell": {"program": "/nonexistent/zsh", "args": ["-l"]}, "custom_shells": [{"label": "Dev", "program": " /bin/sh "}]})";
  const char* saved = std::getenv("WEXO_CONFIG_DIR");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("WEXO_CONFIG_DIR", config_dir.c_str(), 1);
  const ShellInventory inv = inventory();
  if (previous) {
    ::setenv("WEXO_CONFIG_DIR", previous->c_str(), 1);
  } else {
    ::unsetenv("WEXO_CONFIG_DIR");
  }
  ASSERT_GE(inv.shells.size(), 2u);
  EXPECT_EQ(inv.shells.front().program, "/nonexistent/zsh");
  EXPECT_EQ(inv.shells.front().args, std::vector<std::string>{"-l"});
  EXPECT_TRUE(inv.default_name.starts_with("zsh"));
  EXPECT_EQ(inv.shells.back(), (DetectedShell{"Dev", "/bin/sh", {}, false, true}));
}

}  // namespace
}  // namespace wexo::settings::shells
