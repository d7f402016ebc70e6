// Runs the real `wexo` binary as a child with captured standard output, standard error and exit
// status, for end-to-end tests of the command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clocks.h"

namespace wexo::cli::testing {

struct RunOptions {
  // Variables to set (a value) or remove (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> env{};
  std::string stdin_bytes{};
  // Standard output goes to this file instead of being captured (e.g. "/dev/full").
  std::optional<std::string> stdout_path{};
  // Standard output is a pipe whose reader has already gone away.
  bool stdout_closed_pipe = false;
  // SIGPIPE is blocked in the child (so a write to a closed pipe fails with EPIPE instead).
  bool block_sigpipe = false;
  // SIGPIPE is ignored in the child, as some parents leave it.
  bool ignore_sigpipe = false;
  // Another copy of the program to run in place of the built one.
  std::optional<std::string> program{};
  // The child's working directory (this process's when absent).
  std::optional<std::string> cwd{};
  // A program and its arguments that run `wexo` (given as its last argument), e.g. setpriv.
  std::vector<std::string> wrapper{};
  // Standard streams (0, 1, 2) that are closed when `wexo` starts.
  std::vector<int> closed{};
  // A descriptor of this process that `wexo` gets as its descriptor 3, as a shell's `3>&1` hands
  // one on.
  std::optional<int> fd3{};
};

struct RunResult {
  int status = -1;  // exit status, or -1 when a signal ended the child
  int signal = 0;   // the signal that ended the child, or 0
  std::string out;
  std::string err;
};

// The path of the built binary.
std::string wexo_path();

// A wrapper (for RunOptions::wrapper) that ends `wexo` after `seconds`, with status 124, and caps
// its address space at `mib` MiB where no sanitizer reserves its shadow memory; with
// `stdin_path`, standard input comes from that file. A run that would wait for ever or take all
// memory then fails its test instead of holding up the machine. The guard is for the plain
// build: the sanitized build's is `hang_guard`'s.
std::vector<std::string> guarded(int seconds, int mib, const std::string& stdin_path = "");

// Whether these programs run under AddressSanitizer, which makes memory-heavy work several times
// slower: a bound on how long such work takes says something only without it.
bool sanitized();

// Runs `wexo` with `args` (not including the program name).
RunResult run_wexo(const std::vector<std::string>& args, const RunOptions& options = {});

// The same run in two steps, for a test that acts while `wexo` runs: the child and the reading
// ends of its standard output and standard error.
struct StartedWexo {
  int pid = -1;
  int out = -1;
  int err = -1;
};
StartedWexo start_wexo(const std::vector<std::string>& args, const RunOptions& options = {});
// Reads both streams to their end, appending to what `so_far` holds, and waits for the child.
RunResult finish_wexo(const StartedWexo& started, RunResult so_far = {});
// The same with a hang guard: a child still running after `guard` is killed (its result then
// says SIGKILL), so that a test fails instead of waiting for ever.
RunResult finish_wexo_within(const StartedWexo& started, std::chrono::milliseconds guard, RunResult so_far = {});

// Reads the started run's standard output (or, with `from_err`, its standard error) into `so_far`
// until what it holds there contains `text`, the stream ends or `guard` has passed; what was read
// stays in `so_far` for `finish_wexo`. True once `text` is there.
bool read_until(const StartedWexo& started, bool from_err, const std::string& text, std::chrono::milliseconds guard,
                RunResult& so_far);

// The most memory the process has held at once so far (its resident high-water mark, from
// /proc), in bytes; 0 once it has ended.
std::size_t peak_memory(int pid);
// ASAN_OPTIONS for a run whose memory a test measures: the present options with the sanitizers'
// quarantine, which keeps what the program frees, cut small.
std::string measurable_asan_options();

}  // namespace wexo::cli::testing
