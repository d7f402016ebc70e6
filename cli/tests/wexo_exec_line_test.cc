// `wexo exec` at a prompt whose screen shows more than the prompt, in real bash, zsh and fish
// panes on the stand-in: output printed after the prompt and a prompt drawn after its end mark are
// no text on the shell's line, and exec types there; text typed at the prompt, before or after the
// cursor, a continuation prompt, a history search, vi command mode and a widget are not the empty
// line of a plain prompt, and exec refuses with the advice that ends them.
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
#include "terminal/emulator.h"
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
// fzf's key bindings for zsh, as its package installs them.
constexpr std::string_view kFzfZsh = "/usr/share/doc/fzf/examples/key-bindings.zsh";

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
  // Waits until the pane's cursor, as its output replayed on a screen of its size puts it, is in
  // column `col`.
  void await_cursor(std::size_t col) const {
    await([&](const std::string& seen) {
      terminal::Emulator screen(testing::kPaneSize.rows, testing::kPaneSize.cols, 0);
      screen.feed(seen);
      const auto at = screen.cursor_place();
      return at && at->col == col;
    });
  }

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

// Runs `echo` lines in the pane (`command` in place of echo, where it stands for it); each must be
// typed and report its own output and status.
void types(const Pane& pane, int times, const std::string& command = "echo") {
  for (int i = 1; i <= times; ++i) {
    const std::string word = "typed-" + std::to_string(i);
    auto r = pane.wexo({"exec", pane.arg(), "--", command, word});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_ticks(r.out), word + "\n");
  }
}

// What the screen shows where exec refuses, and what of it the refusal quotes. NotTaken: the line
// editor did not take the line's first character as text, and the screen shows the quote instead.
enum class Shows { Typed, Continued, AfterCursor, Below, Redrawn, ViCommand, Widget, NotTaken };
struct Shown {
  Shows shows;
  std::string quote;
};

// The refusal where the screen shows `shown`, and the keys its advice sends.
struct Refusal {
  std::string err;
  std::vector<std::string> keys;
};
Refusal refusal(const Pane& pane, const Shown& shown) {
  const std::string p = pane.arg();
  const std::string& q = shown.quote;
  std::string what;
  std::vector<std::string> keys{"C-c", "enter"};
  std::string done = "abandons it and draws a fresh prompt";
  const auto closes = [&] {
    keys = {"C-c", "C-c", "enter"};
    done = "ends it, abandons the line and draws a fresh prompt";
  };
  switch (shown.shows) {
    case Shows::Typed:
      what = "command line already holds `" + q + "`, which the line would join";
      break;
    case Shows::Continued:
      what = "command line already holds `" + q +
             "`, over more than one line: the shell is still reading a command (an unclosed quote or bracket, at "
             "its continuation prompt), or something printed after its prompt";
      keys = {"C-c"};
      break;
    case Shows::AfterCursor:
      what = "command line already holds `" + q + "` after its cursor, which the line would run into";
      break;
    case Shows::Below:
      what = "screen shows `" + q +
             "` below its command line: a history search, a completion menu or a pager of its line editor, which "
             "would take the line as its input";
      closes();
      break;
    case Shows::Redrawn:
      what = "prompt was drawn over with `" + q +
             "`, which does not end as the prompt did: a history search, most likely, which would take the line "
             "as its input";
      closes();
      break;
    case Shows::ViCommand:
      what = "line editor is in vi command mode, as " +
             (q.empty() ? "its block cursor shows" : "its prompt shows (`" + q + "`)") +
             ", where the line's letters would act as commands";
      done = "leaves it for a fresh prompt in insert mode";
      break;
    case Shows::Widget:
      what = "shell is at its prompt, but the screen shows the alternate screen, where no line editor draws: a "
             "widget holds the line (a fuzzy finder, most likely), which would take the line as its input";
      closes();
      break;
    case Shows::NotTaken: {
      const std::string instead =
          q.empty() ? "the screen shows nothing of it: a key left waiting for the next one (an Escape, a C-x) or vi "
                      "command mode took it, or output is stopped (C-s), most likely"
                    : "the screen shows `" + q +
                          "` where the line was instead: a key left waiting for the next one (an Escape, a C-x, a "
                          "numeric argument) or vi command mode took it, most likely";
      return {"wexo: pane " + p + "'s line editor did not take `e`, the first of the line that exec typed at its empty "
                  "prompt, as text: " + instead + " — the rest of the line and its Enter were not typed. `wexo send " +
                  p + " --key C-q --key C-c --key enter` resumes stopped output, abandons the line and draws a fresh "
                  "prompt\n",
              {"--key", "C-q", "--key", "C-c", "--key", "enter"}};
    }
  }
  std::string sent;
  std::vector<std::string> args;
  for (const std::string& key : keys) {
    sent += " --key " + key;
    args.insert(args.end(), {"--key", key});
  }
  return {"wexo: pane " + p + "'s " + what + " — nothing was typed. `wexo send " + p + sent + "` " + done + "\n",
          args};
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
  // Where exec refuses: what the screen shows in each shell. Otherwise exec types.
  std::map<Shell, Shown> refused = {};
  // Where exec types: the command that stands for echo in its lines.
  std::string command = "echo";
};

// The same for every shell.
std::map<Shell, Shown> everywhere(Shows shows, const std::string& quote) {
  return {{Shell::Bash, {shows, quote}}, {Shell::Zsh, {shows, quote}}, {Shell::Fish, {shows, quote}}};
}

// Output printed after the prompt — a background job's lines, a late line of a child an earlier
// exec's command left, a job notice — and a prompt drawn after its end mark (the mark put before
// the prompt's text, or the prompt redrawn without its marks) are no text on the shell's line:
// exec types there, where it used to refuse every time. Text typed at the prompt and a
// continuation prompt are still refused, quoted without a right prompt's padding, with advice
// that clears them; so are text after the cursor, a history search, vi command mode and a widget
// on the alternate screen, where the line used to be typed and something else ran.
class ExecLine : public ::testing::TestWithParam<Shell> {};

TEST_P(ExecLine, TypesWhereTheScreenShowsNoTextOnTheShellsLine) {
  const std::map<Shell, std::string> plain = {{Shell::Bash, ""}, {Shell::Zsh, ""}, {Shell::Fish, ""}};
  const std::vector<Case> cases = {
      {"a background job printing a line every 0.2 s", plain,
       [](const Pane& pane, const fs::path& dir) {
         pane.send({"sh -c 'while [ ! -e " + (dir / "stop").string() + " ]; do echo tick; sleep 0.2; done' &",
                    "--enter"});
         // The job's first ticks may come before the shell's next prompt: only a tick after the
         // end of a prompt drawn once the line started shows the shell back at its prompt.
         pane.await([](const std::string& seen) {
           const std::size_t started = seen.rfind("\x1b]133;C");
           const std::size_t ended = seen.rfind(kPromptEnd);
           return started != std::string::npos && ended != std::string::npos && ended > started &&
                  after_prompt(seen).find("tick\r\n") != std::string::npos;
         });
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
       everywhere(Shows::Typed, "late-dot")},
      {"text typed at the prompt", plain,
       [](const Pane& pane, const fs::path&) {
         pane.send({"echo half-"});
         pane.await_last_line("# echo half-");
       },
       everywhere(Shows::Typed, "echo half-")},
      // Only what lies before the cursor used to be read, and the line ran as `echo typed-nextecho half`.
      {"text with the cursor moved to the line's start", plain,
       [](const Pane& pane, const fs::path&) {
         pane.send({"echo half"});
         pane.await_last_line("# echo half");
         pane.send({"--key", "C-a"});
         pane.await_cursor(2);
       },
       everywhere(Shows::AfterCursor, "echo half")},
      // The line typed into a search runs whatever history line it finds.
      {"a history search left open", {{Shell::Bash, ""}, {Shell::Zsh, ""}},
       [](const Pane& pane, const fs::path&) {
         EXPECT_EQ(pane.wexo({"exec", pane.arg(), "--", "echo searched"}).status, 0);
         pane.send({"--key", "C-r"});
         pane.await_after_prompt(pane.shell() == Shell::Bash ? "(reverse-i-search)" : "bck-i-search: _");
       },
       {{Shell::Bash, {Shows::Redrawn, "(reverse-i-search)`':"}}, {Shell::Zsh, {Shows::Below, "bck-i-search: _"}}}},
      // Where vi command mode shows: readline's mode string, a cursor shape set from zsh's keymap hook,
      // fish's mode prompt. The letters typed there act as commands.
      {"vi command mode",
       {{Shell::Bash, "set -o vi\nbind 'set show-mode-in-prompt on'\n"},
        {Shell::Zsh,
         "bindkey -v\n"
         "zle-keymap-select() { if [[ $KEYMAP == vicmd ]]; then print -n '\\e[2 q'; else print -n '\\e[6 q'; fi }\n"
         "zle-line-init() { print -n '\\e[6 q' }\n"
         "zle -N zle-keymap-select\n"
         "zle -N zle-line-init\n"},
        {Shell::Fish, "set -g fish_key_bindings fish_vi_key_bindings\n"}},
       [](const Pane& pane, const fs::path&) {
         pane.send({"--key", "escape"});
         if (pane.shell() == Shell::Zsh) {
           pane.await_after_prompt("\x1b[2 q");
         } else {
           const std::string mode = pane.shell() == Shell::Bash ? "(cmd)" : "[N]";
           pane.await([&](const std::string& seen) { return seen.find(mode) != std::string::npos; });
         }
       },
       {{Shell::Bash, {Shows::ViCommand, "(cmd)"}}, {Shell::Zsh, {Shows::ViCommand, ""}},
        {Shell::Fish, {Shows::ViCommand, "[N]"}}}},
      // fzf's history widget, full-screen: the line used to become its query.
      {"fzf's history widget", {{Shell::Zsh, "export FZF_DEFAULT_OPTS=--no-height\nsource " + std::string(kFzfZsh) + "\n"}},
       [](const Pane& pane, const fs::path&) {
         EXPECT_EQ(pane.wexo({"exec", pane.arg(), "--", "echo searched"}).status, 0);
         pane.send({"--key", "C-r"});
         // Up once it shows the one line of the history.
         pane.await([](const std::string& seen) {
           const std::string shown = after_prompt(seen);
           return shown.find("1/1") != std::string::npos && shown.find("echo searched") != std::string::npos;
         });
       },
       {{Shell::Zsh, {Shows::Widget, ""}}}},
      // Nothing on the screen shows these states, and the line's first character typed there never
      // shows as the line's: a key left waiting takes it as its own, a numeric argument repeats it,
      // vi command mode acts on it, stopped output holds its echo back. The line used to be typed
      // whole and run as something else (`cho typed-next`, `eeeeecho typed-next`, `o typed-next`),
      // or, once output went on, in full though exec had reported that it never started.
      {"a key left waiting: Escape", {{Shell::Bash, ""}, {Shell::Zsh, ""}},
       [](const Pane& pane, const fs::path&) { pane.send({"--key", "escape"}); },
       {{Shell::Bash, {Shows::NotTaken, ""}}, {Shell::Zsh, {Shows::NotTaken, ""}}}},
      {"a key left waiting: C-x", {{Shell::Bash, ""}, {Shell::Zsh, ""}},
       [](const Pane& pane, const fs::path&) { pane.send({"--key", "C-x"}); },
       {{Shell::Bash, {Shows::NotTaken, ""}}, {Shell::Zsh, {Shows::NotTaken, ""}}}},
      {"a numeric argument", {{Shell::Zsh, ""}}, [](const Pane& pane, const fs::path&) { pane.send({"--key", "M-5"}); },
       {{Shell::Zsh, {Shows::NotTaken, "eeeee"}}}},
      {"vi command mode that nothing shows",
       {{Shell::Bash, "set -o vi\n"},
        // The keymap hook sets shape 0 for insert, which most terminals draw as a block.
        {Shell::Zsh,
         "bindkey -v\n"
         "KEYTIMEOUT=1\n"
         "zle-keymap-select() { if [[ $KEYMAP == vicmd ]]; then print -n '\\e[2 q'; else print -n '\\e[0 q'; fi }\n"
         "zle-line-init() { print -n '\\e[0 q' }\n"
         "zle -N zle-keymap-select\n"
         "zle -N zle-line-init\n"},
        {Shell::Fish, "set -g fish_key_bindings fish_vi_key_bindings\nfunction fish_mode_prompt\nend\n"}},
       [](const Pane& pane, const fs::path&) { pane.send({"--key", "escape"}); },
       everywhere(Shows::NotTaken, "")},
      {"output stopped by C-s", {{Shell::Bash, ""}, {Shell::Zsh, ""}},
       [](const Pane& pane, const fs::path&) { pane.send({"--key", "C-s"}); },
       {{Shell::Bash, {Shows::NotTaken, ""}}, {Shell::Zsh, {Shows::NotTaken, ""}}}},
      // What the line editor draws of the line changes as it is typed, and exec types there.
      {"an abbreviation", {{Shell::Fish, "abbr -a say echo\n"}}, [](const Pane&, const fs::path&) {}, {}, "say"},
      {"autosuggestions and syntax highlighting",
       {{Shell::Zsh,
         "source /usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh\n"
         "source /usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh\n"}},
       [](const Pane& pane, const fs::path&) {
         // A line in the history for the suggestions.
         EXPECT_EQ(pane.wexo({"exec", pane.arg(), "--", "echo typed-1"}).status, 0);
       }},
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
       {{Shell::Bash, {Shows::Continued, "echo 'open ⏎ >"}},
        {Shell::Zsh, {Shows::Continued, "echo 'open ⏎ quote>"}},
        {Shell::Fish, {Shows::Continued, "echo 'open"}}}},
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
    if (!c.refused.contains(shell)) {
      types(pane, 3, c.command);
      continue;
    }
    const std::string before = pane.screen();
    // A line typed where it does not belong may never come back: the time-out ends it.
    auto r = pane.wexo({"exec", pane.arg(), "--timeout", "20", "--", "echo", "typed-next"});
    EXPECT_EQ(r.out, "");
    const Shown& shown = c.refused.at(shell);
    const Refusal refused = refusal(pane, shown);
    EXPECT_EQ(r.err, refused.err);
    EXPECT_EQ(r.status, 1);
    // Where the line editor did not take the first character, the screen shows what it made of it.
    if (shown.shows != Shows::NotTaken) {
      EXPECT_EQ(pane.screen(), before) << "something was typed";
    }
    // The advice draws a fresh prompt, and exec then runs.
    std::size_t ends = 0;
    pane.await([&](const std::string& seen) { return (ends = prompt_ends(seen)) > 0; });
    pane.send(refused.keys);
    pane.await([&](const std::string& seen) { return prompt_ends(seen) > ends; });
    types(pane, 1);
    // Nothing of the refused line ran, nor was it typed past its first character, though the
    // advice let what was held back come out.
    pane.await([&](const std::string& seen) {
      EXPECT_EQ(seen.find("typed-next"), std::string::npos);
      return true;
    });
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
