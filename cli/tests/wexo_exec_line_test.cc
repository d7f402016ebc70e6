// `wexo exec` at a prompt whose screen shows more than the prompt, in real bash, zsh and fish
// panes on the stand-in: output printed after the prompt and a prompt drawn after its end mark are
// no text on the shell's line, and exec types there; text typed at the prompt and a continuation
// prompt are, and exec refuses with the advice that clears them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "clocks.h"
#include "standin_support.h"
#include "wexo_pane_io_support.h"

namespace wexo::cli {
namespace {

using testing::Standin;
namespace fs = std::filesystem;

// Far past anything these runs take, so that it only tells a run that ends from one that waits
// for as long as something lets it.
constexpr auto kHangGuard = hang_guard(std::chrono::seconds{120});

enum class Shell { Bash, Zsh, Fish };
std::string name(Shell shell) { return shell == Shell::Bash ? "bash" : shell == Shell::Zsh ? "zsh" : "fish"; }
void PrintTo(Shell shell, std::ostream* out) { *out << name(shell); }

constexpr std::string_view kPromptEnd = "\x1b]133;B\x07";

// What the pane printed after its latest prompt's end mark.
std::string after_prompt(const std::string& seen) {
  const std::size_t at = seen.rfind(kPromptEnd);
  return at == std::string::npos ? std::string() : seen.substr(at + kPromptEnd.size());
}

std::size_t prompt_ends(const std::string& seen) {
  std::size_t n = 0;
  for (std::size_t at = seen.find(kPromptEnd); at != std::string::npos; at = seen.find(kPromptEnd, at + 1)) ++n;
  return n;
}

// A pane of the shell with the stand-in's shell integration, and `extra` read after it.
class Pane {
 public:
  Pane(const Standin& s, Shell shell, const std::string& extra) : s_(s), shell_(shell) {
    if (extra.empty()) {
      id_ = shell == Shell::Bash ? testing::bash_pane(s) : testing::prompt_pane(s, {name(shell), {}, false});
    } else {
      const fs::path dir = s.dir() / ("rc-" + std::to_string(++made_));
      fs::create_directories(dir);
      records::ShellSpec spec;
      if (shell == Shell::Bash) {
        std::ofstream(dir / "bashrc") << "source '" << (s.dir() / "standin-bashrc").string() << "'\n" << extra;
        spec = {"bash", {"--noprofile", "--rcfile", (dir / "bashrc").string(), "-i"}, false};
      } else if (shell == Shell::Zsh) {
        std::ofstream(dir / ".zshrc") << "source '" << (s.dir() / "standin-zsh" / ".zshrc").string() << "'\n" << extra;
        spec = {"env", {"ZDOTDIR=" + dir.string(), "zsh"}, false};
      } else {
        std::ofstream(dir / "init.fish") << extra;
        spec = {"fish", {"--init-command=source '" + (dir / "init.fish").string() + "'"}, false};
      }
      id_ = testing::prompt_pane(s, spec);
    }
  }
  Shell shell() const { return shell_; }
  std::string arg() const { return "%" + std::to_string(id_); }

  testing::RunResult wexo(const std::vector<std::string>& args) const {
    return testing::finish_wexo_within(s_.start(args), kHangGuard);
  }
  void send(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"send", arg()};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(wexo(all).status, 0);
  }
  // Waits until what the pane printed satisfies `done`.
  void await(const std::function<bool(const std::string&)>& done) const { testing::await_seen(s_, id_, done); }
  // Waits until what the pane printed after its latest prompt's end holds `text`.
  void await_after_prompt(const std::string& text) const {
    await([&](const std::string& seen) { return after_prompt(seen).find(text) != std::string::npos; });
  }
  std::string screen() const { return wexo({"capture", arg(), "--plain"}).out; }
  void await_last_line(const std::string& line) const { testing::await_last_line(s_, id_, line); }

 private:
  const Standin& s_;
  Shell shell_;
  std::uint64_t id_ = 0;
  static inline int made_ = 0;
};

// The lines of an exec's output that are not a background job's ticks.
std::string without_ticks(const std::string& out) {
  std::string kept;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size() - 1) + 1;
    if (out.substr(at, end - at) != "tick\n") kept += out.substr(at, end - at);
    at = end;
  }
  return kept;
}

// Runs `echo` lines in the pane; each must be typed and report its own output and status.
void types(const Pane& pane, int times) {
  for (int i = 1; i <= times; ++i) {
    const std::string word = "typed-" + std::to_string(i);
    auto r = pane.wexo({"exec", pane.arg(), "--", "echo", word});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_ticks(r.out), word + "\n");
  }
}

// The refusal of a line that holds `quote`: on the prompt's line abandoned with C-c and an empty
// line entered, past it with C-c.
std::string refusal(const Pane& pane, const std::string& quote, bool on_prompt_line) {
  const std::string p = pane.arg();
  if (on_prompt_line)
    return "wexo: pane " + p + "'s command line already holds `" + quote +
           "`, which the line would join — nothing was typed. `wexo send " + p +
           " --key C-c --key enter` abandons it and draws a fresh prompt\n";
  return "wexo: pane " + p + "'s command line already holds `" + quote +
         "`, over more than one line: the shell is still reading a command (an unclosed quote or bracket, at its "
         "continuation prompt), or something printed after its prompt — nothing was typed. `wexo send " + p +
         " --key C-c` abandons it and draws a fresh prompt\n";
}

// A background job that prints "tick" every 0.2 s until the returned guard ends it.
struct Ticking {
  fs::path stop;
  ~Ticking() { std::ofstream{stop}; }
};

struct Case {
  std::string what;
  std::map<Shell, std::string> shells;  // the shells it runs in, with what each reads at its start
  // Leaves the pane in the case's state, and waits until the screen shows it.
  std::function<void(const Pane&, const fs::path& dir)> leave;
  // Where the line holds text: what the refusal quotes in each shell, and whether that text lies
  // on the prompt's own line. Otherwise exec types.
  std::map<Shell, std::string> quote = {};
  bool on_prompt_line = false;
};

// Output printed after the prompt — a background job's lines, a late line of a child an earlier
// exec's command left, a job notice — and a prompt drawn after its end mark (the mark put before
// the prompt's text, or the prompt redrawn without its marks) are no text on the shell's line:
// exec types there, where it used to refuse every time. Text typed at the prompt and a
// continuation prompt are still refused, quoted without a right prompt's padding, with advice
// that clears them.
class ExecLine : public ::testing::TestWithParam<Shell> {};

TEST_P(ExecLine, TypesWhereTheScreenShowsNoTextOnTheShellsLine) {
  const std::map<Shell, std::string> plain = {{Shell::Bash, ""}, {Shell::Zsh, ""}, {Shell::Fish, ""}};
  const std::vector<Case> cases = {
      {"a background job printing a line every 0.2 s", plain,
       [](const Pane& pane, const fs::path& dir) {
         pane.send({"sh -c 'while [ ! -e " + (dir / "stop").string() + " ]; do echo tick; sleep 0.2; done' &",
                    "--enter"});
         pane.await_after_prompt("tick\r\n");
       }},
      {"a late line from a child an earlier exec's command left", plain,
       [](const Pane& pane, const fs::path&) {
         auto r = pane.wexo({"exec", pane.arg(), "--", "sh -c '(sleep 0.5; echo late-line) & exit 0'"});
         EXPECT_EQ(r.status, 0) << r.err;
         pane.await_after_prompt("late-line\r\n");
       }},
      {"bash's job notice under set -b", {{Shell::Bash, "set -b\n"}},
       [](const Pane& pane, const fs::path&) {
         EXPECT_EQ(pane.wexo({"exec", pane.arg(), "--", "sleep 0.3 &"}).status, 0);
         pane.await_after_prompt("Done");
       }},
      {"the prompt's end mark put before its text",
       {{Shell::Bash, "PS1='\\[\\e]133;A\\a\\e]133;B\\a\\]\\w: '\n"},
        {Shell::Zsh, "PS1=$'%{\\e]133;A\\a\\e]133;B\\a%}%~: '\n"},
        {Shell::Fish, "function fish_prompt\n  printf '\\e]133;A\\a\\e]133;B\\a%s: ' (prompt_pwd)\nend\n"}},
       [](const Pane& pane, const fs::path&) { pane.await_after_prompt(": "); }},
      // zsh that marks the prompt's end from zle-line-init, and draws the prompt again once an
      // asynchronous segment (a git status) is known. A prompt does that from a `zle -F` handler
      // when the segment's job ends; here the same widget runs on a key the test sends, so that
      // the test, not a job's timing, says when.
      {"zsh's prompt redrawn by reset-prompt after its end mark",
       {{Shell::Zsh,
         "setopt prompt_subst\n"
         "PS1='${segment}%# '\n"
         "mark_start() { print -n '\\e]133;A\\a' }\n"
         "zle-line-init() { print -n '\\e]133;B\\a' }\n"
         "zle -N zle-line-init\n"
         "segment_known() { segment='[+2 ~1] '; zle reset-prompt }\n"
         "zle -N segment_known\n"
         "bindkey '^T' segment_known\n"
         "segment_later() { segment='' }\n"
         "precmd_functions+=(mark_start segment_later)\n"}},
       [](const Pane& pane, const fs::path&) {
         pane.send({"--key", "C-t"});
         pane.await_after_prompt("[+2 ~1] # ");
       }},
      // Output a job printed on the prompt's line without ending it looks like typing there: refused,
      // with advice that ends it as it ends typing.
      {"output left on the prompt's line without a line end", plain,
       [](const Pane& pane, const fs::path&) {
         auto r = pane.wexo({"exec", pane.arg(), "--", "sh -c '(sleep 0.5; printf late-dot) & exit 0'"});
         EXPECT_EQ(r.status, 0) << r.err;
         pane.await_after_prompt("late-dot");
       },
       {{Shell::Bash, "late-dot"}, {Shell::Zsh, "late-dot"}, {Shell::Fish, "late-dot"}}, true},
      {"text typed at the prompt", plain,
       [](const Pane& pane, const fs::path&) {
         pane.send({"echo half-"});
         pane.await_last_line("# echo half-");
       },
       {{Shell::Bash, "echo half-"}, {Shell::Zsh, "echo half-"}, {Shell::Fish, "echo half-"}}, true},
      {"a continuation prompt, under a right prompt where the shell has one",
       {{Shell::Bash, ""},
        {Shell::Zsh, "RPROMPT='(right)'\n"},
        {Shell::Fish, "function fish_right_prompt\n  echo '(right)'\nend\n"}},
       [](const Pane& pane, const fs::path&) {
         pane.send({"echo 'open", "--enter"});
         pane.await_after_prompt(pane.shell() == Shell::Bash  ? "> "
                                 : pane.shell() == Shell::Zsh ? "quote> "
                                                              : "\r\r\n");
       },
       {{Shell::Bash, "echo 'open ⏎ >"}, {Shell::Zsh, "echo 'open ⏎ quote>"}, {Shell::Fish, "echo 'open"}}, false},
  };
  const Shell shell = GetParam();
  Standin s;
  for (const Case& c : cases) {
    if (!c.shells.contains(shell)) continue;
    SCOPED_TRACE(c.what);
    const Pane pane(s, shell, c.shells.at(shell));
    const fs::path dir = s.dir() / ("case-" + pane.arg().substr(1));
    fs::create_directories(dir);
    const Ticking ticking{dir / "stop"};
    c.leave(pane, dir);
    if (c.quote.empty()) {
      types(pane, 3);
      continue;
    }
    const std::string before = pane.screen();
    auto r = pane.wexo({"exec", pane.arg(), "--", "echo", "typed-next"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refusal(pane, c.quote.at(shell), c.on_prompt_line));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(pane.screen(), before) << "something was typed";
    // The advice draws a fresh prompt, and exec then runs.
    std::size_t ends = 0;
    pane.await([&](const std::string& seen) { return (ends = prompt_ends(seen)) > 0; });
    if (c.on_prompt_line) {
      pane.send({"--key", "C-c", "--key", "enter"});
    } else {
      pane.send({"--key", "C-c"});
    }
    pane.await([&](const std::string& seen) { return prompt_ends(seen) > ends; });
    types(pane, 1);
  }
}

// The environment of this process, for as long as it lives, with `vars` set in it.
class SetEnv {
 public:
  explicit SetEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) {
      const char* was = std::getenv(name.c_str());
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~SetEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  SetEnv(const SetEnv&) = delete;
  SetEnv& operator=(const SetEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whoever runs the tests may have set vi key bindings for themselves: in ~/.inputrc (readline),
// in ~/.zshrc or a ZDOTDIR, in a universal variable of fish's. The stand-in's shells read none of
// that, where they used to read the first two that bash and fish read, and the tests that type at
// their prompts met modes they never set.
TEST(StandinShells, ReadNoneOfTheirUsersSettings) {
  standin::testing::ScratchDir user;
  const fs::path home = user.path();
  std::ofstream(home / ".inputrc") << "set editing-mode vi\nset show-mode-in-prompt on\n";
  std::ofstream(home / ".zshrc") << "bindkey -v\n";
  fs::create_directories(home / ".config" / "fish");
  std::ofstream(home / ".config" / "fish" / "fish_variables")
      << "# This file contains fish universal variable definitions.\n# VERSION: 3.0\n"
         "SETUVAR fish_key_bindings:fish_vi_key_bindings\n";
  const SetEnv user_env({{"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / ".config").string()},
                         {"INPUTRC", (home / ".inputrc").string()},
                         {"ZDOTDIR", home.string()}});
  Standin s;
  const std::map<Shell, std::vector<std::string>> asked = {
      {Shell::Bash, {"bind -v | grep -w editing-mode", "set editing-mode emacs\n"}},
      {Shell::Zsh, {"bindkey -lL main", "bindkey -A emacs main\n"}},
      {Shell::Fish, {"echo $fish_key_bindings", "fish_default_key_bindings\n"}},
  };
  for (const auto& [shell, ask] : asked) {
    const Pane pane(s, shell, "");
    auto r = pane.wexo({"exec", pane.arg(), "--timeout", "20", "--", ask[0]});
    EXPECT_EQ(r.out, ask[1]) << name(shell);
    EXPECT_EQ(r.status, 0) << name(shell) << ": " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, ExecLine, ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                         [](const ::testing::TestParamInfo<Shell>& info) { return name(info.param); });

}  // namespace
}  // namespace wexo::cli
