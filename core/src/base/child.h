// Child programs: a prepared command description, spawning it, reading its output until it
// ends, and running it to completion under a deadline with both output streams collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/deadline.h"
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
  // Starts the child as the leader of a process group of its own, so that ending it ends what it
  // started too (`Child::kill_group`). Such a child is no part of this process's terminal job: it
  // is stopped if it reads the terminal, and the terminal's signals reach it only through this
  // process, which passes SIGINT, SIGTERM, SIGHUP and SIGQUIT on to its running group (unless
  // this process ignores them) before it acts on them as it did before. The signals reach at most
  // 64 such groups at once; a child started while 64 run does not get them.
  bool own_group = false;
  // Starts the child as the leader of a session of its own, with no controlling terminal: for a
  // program that outlives this one (a server). It leads its own process group too, but the
  // terminal's signals are not passed on to it; `own_group` is not used with it.
  bool new_session = false;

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

// A started child. It is not waited for or killed when dropped; the signals this process gets
// are no longer passed on to its group then.
struct Child {
  pid_t pid = -1;
  UniqueFd in, out, err;  // the parent's ends of piped streams

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  // Non-blocking: whether the child has ended, without reaping it (its pid, and the number of
  // its group, stay its own until it is waited for).
  Result<bool> has_ended();
  // Non-blocking: the status once the child has exited, none while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  Result<void> kill(int signal_number);
  // The signal to the child's whole process group (`Command::own_group`), else to the child.
  Result<void> kill_group(int signal_number);

 private:
  friend Result<Child> spawn(Command& command);
  // The status of a child known to have ended, which reaps it.
  Result<ExitStatus> reap();
  void leave_group();

  std::optional<ExitStatus> status_;
  bool leads_group_ = false;  // started in a process group of its own
  bool signalled_ = false;    // its group is among those the terminal's signals are passed on to
};

// Starts the command. The stream settings and any descriptors they hold are used up.
Result<Child> spawn(Command& command);

// Has a write past the file-size limit (`ulimit -f`) fail with EFBIG in this process, as an error
// its caller can report, instead of ending the process with SIGXFSZ. Every child `spawn` starts
// afterwards gets back what this process had before (an ignored signal stays ignored across exec,
// so without that a child would never be ended by the limit it was given).
void ignore_file_size_signal();

// For a child forked outside `spawn`, between its fork and its exec: gives it SIGXFSZ as `spawn`
// would, the default action where `ignore_file_size_signal` ignored it here, and changes nothing
// where this process was given it ignored. Async-signal-safe. False, with errno set, where the
// action could not be set.
bool restore_file_size_signal();

// `path` as a `Command::program` that `spawn` runs as it stands, never looking it up on PATH: a
// bare file name becomes the file of that name in the working directory.
std::string path_to_run(std::string path);

// Takes the bytes of one piped stream as they are read; an error ends the run (`finish`). An
// empty sink lets them go. The bytes are valid only during the call: the next read reuses them.
using Sink = std::function<std::optional<Error>(std::span<const std::uint8_t>)>;

struct Finished {
  ExitStatus status;
  // A pipe that could not be read: what it gave before went to its sink.
  std::optional<Error> read_error;
};

// Hands what the child writes to its piped standard output and error to the sinks while it runs,
// and once it has ended what it left in the pipes, then reaps it. The child's end ends the wait:
// a process it started that holds the pipes open does not hold the call, it only loses what it
// writes afterwards. A child still running at `deadline` is killed with its group and the call
// fails as TimedOut; a sink's error ends the child the same way (also one that has ended: what
// it left running goes with it) and is the call's error.
Result<Finished> finish(Child& child, const Sink& on_out, const Sink& on_err, Deadline deadline);

struct Output {
  ExitStatus status;
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;
};

// What becomes of standard error past the bound: a fault of the child, or, for a caller that
// does not rely on it, text that is read and let go.
enum class ExcessError { Fails, Dropped };

// Runs the command in a process group of its own with standard input from the null device and
// both output streams collected, each up to `max_bytes` (what the caller needs of them), until
// it ends (`finish`). A child still running at the limit is killed with its group and the call
// fails as TimedOut with "{program} did not finish within {limit}"; one that writes more than
// `max_bytes` to either stream is killed so at once and the call fails as FileTooLarge with
// "{program} wrote more than {max_bytes} bytes to its standard output" (or error). With
// ExcessError::Dropped, standard error keeps its first `max_bytes` and the rest is read and
// dropped, the child left to run, up to 16 times `max_bytes` in all (past that it fails as
// above, with that count). A read error only shortens what is collected.
Result<Output> output_within(Command& command, std::chrono::nanoseconds limit, std::size_t max_bytes,
                             ExcessError excess_error = ExcessError::Fails);

// A duration as "30s", "1.5s", "250ms", "1.5µs" or "12ns": the largest unit that keeps a whole
// part, the fraction without trailing zeros.
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace wexo::proc
