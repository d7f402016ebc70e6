// Panes on the stand-in for the pane I/O verbs' tests: real bash shells with their prompt marks,
// and small programs whose readiness the test waits for, driven over the pane protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/shell_spec.h"
#include "records/winsize.h"
#include "wexo_standin_support.h"

namespace wexo::cli::testing {

inline constexpr records::WinSize kPaneSize{120, 30, 8, 16};

// A pane running the server's bash (with its prompt marks), once its first prompt is up.
std::uint64_t bash_pane(const Standin& s, records::WinSize size = kPaneSize);
// A pane running `shell` (which marks its prompts), once the server reports it at its prompt.
std::uint64_t prompt_pane(const Standin& s, const records::ShellSpec& shell, records::WinSize size = kPaneSize);
// A pane running `shell`, once its output holds `ready`.
std::uint64_t program_pane(const Standin& s, const records::ShellSpec& shell, const std::string& ready,
                           records::WinSize size = kPaneSize);
// A pane whose program records every byte it is sent in `file`, the terminal in raw mode so that
// nothing is translated on the way; with `bracketed` it switches bracketed paste on first.
std::uint64_t recorder(const Standin& s, const std::filesystem::path& file, bool bracketed);
// Waits until the server reports the pane's shell at its prompt (`at`) or running a command.
void await_prompt(const Standin& s, std::uint64_t pane, bool at = true);
// Waits until the pane's output, from its retained start on, holds `text`.
void await_output(const Standin& s, std::uint64_t pane, const std::string& text);
// Waits until the pane's output, from its retained start on, satisfies `done`.
void await_seen(const Standin& s, std::uint64_t pane, const std::function<bool(const std::string&)>& done);
// Waits until the last line of the pane's screen, as `capture --plain` shows it, reads `line`.
void await_last_line(const Standin& s, std::uint64_t pane, const std::string& line);
// Resizes the pane the way an attached client does.
void resize(const Standin& s, std::uint64_t pane, records::WinSize size);
// Whether the server still lists the pane.
bool listed(const Standin& s, std::uint64_t pane);
// Waits until the file holds at least `size` bytes; its contents.
std::string await_file(const std::filesystem::path& file, std::size_t size);

// A run of `wexo` with the peak of its resident memory, read from /proc every few milliseconds
// while it runs, and its time from start to end.
struct MeasuredRun {
  RunResult run;
  std::size_t peak_rss = 0;  // bytes
  std::chrono::milliseconds elapsed{};
};
// A run past `ceiling` bytes is killed there, so that a blow-up fails the test instead of filling
// the machine.
MeasuredRun run_measured(const Standin& s, const std::vector<std::string>& args, std::size_t ceiling);

}  // namespace wexo::cli::testing
