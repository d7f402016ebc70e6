// Child programs: a prepared command description, spawning it, and running it to completion
// under a deadline with both output streams collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/posix.h"

namespace wexo::proc {

// Where one standard stream of a child goes.
struct Stdio {
  enum class Kind { Inherit, Null, Piped, Fd };
  Kind kind = Kind::Inherit;
  UniqueFd fd;  // for Fd: handed to the child, closed here once it is started

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, {}}; }
  static Stdio piped() { return {Kind::Piped, {}}; }
  static Stdio from(UniqueFd fd) { return {Kind::Fd, std::move(fd)}; }
};

struct Command {
  // Run as given when it holds a "/", else looked up in the child's PATH.
  std::string program;
  std::vector<std::string> args;
  // Changes to the inherited environment, in order: a value sets, none removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool env_clear = false;  // start from an empty environment instead
  std::optional<std::string> cwd;
  Stdio in = Stdio::inherit();
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();

  explicit Command(std::string program_) : program(std::move(program_)) {}
  Command& arg(std::string a) & {
    args.push_back(std::move(a));
    return *this;
  }
  Command&& arg(std::string a) && { return std::move(arg(std::move(a))); }
  Command& set_env(std::string key, std::string value) & {
    env.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  Command&& set_env(std::string key, std::string value) && { return std::move(set_env(std::move(key), std::move(value))); }
  Command& remove_env(std::string key) & {
    env.emplace_back(std::move(key), std::nullopt);
    return *this;
  }
  Command&& remove_env(std::string key) && { return std::move(remove_env(std::move(key))); }
};

// A wait status as the platform reports it.
struct ExitStatus {
  int raw = 0;

  std::optional<int> code() const;    // the exit code, when the child exited
  std::optional<int> signal() const;  // the terminating signal, when it was killed
  bool success() const { return code() == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)".
  std::string to_string() const;
  bool operator==(const ExitStatus&) const = default;
};

// A started child. It is not waited for or killed when dropped.
struct Child {
  pid_t pid = -1;
  UniqueFd in, out, err;  // the parent's ends of piped streams

  // Non-blocking: the status once the child has exited, none while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  Result<void> kill(int signal_number);

 private:
  std::optional<ExitStatus> status_;
};

// Starts the command. The stream settings and any descriptors they hold are used up.
Result<Child> spawn(Command& command);

struct Output {
  ExitStatus status;
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;
};

// What becomes of standard error past the bound: a fault of the child, or, for a caller that
// does not rely on it, text that is read and let go.
enum class ExcessError { Fails, Dropped };

// Runs the command with standard input from the null device and both output streams collected
// by one reader thread each, each up to `max_bytes` (what the caller needs of them). A child
// still running at the limit is killed and the call fails as TimedOut with "{program} did not
// finish within {limit}"; one that writes more than `max_bytes` to either stream is killed at
// once and the call fails as FileTooLarge with "{program} wrote more than {max_bytes} bytes to
// its standard output" (or error). With ExcessError::Dropped, standard error keeps its first
// `max_bytes` and the rest is read and dropped, the child left to run, up to 16 times
// `max_bytes` in all (past that it fails as above, with that count). The output of a child
// that finished in time is waited for until the limit at most: a grandchild holding the pipes
// open cannot make the call hang, it only loses what it writes afterwards.
Result<Output> output_within(Command& command, std::chrono::nanoseconds limit, std::size_t max_bytes,
                             ExcessError excess_error = ExcessError::Fails);

// A duration as "30s", "1.5s", "250ms", "1.5µs" or "12ns": the largest unit that keeps a whole
// part, the fraction without trailing zeros.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace wexo::proc
