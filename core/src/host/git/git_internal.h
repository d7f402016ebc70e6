// Running git as a child process in a directory, and reading the repository around a directory
// from git's own files without running it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"

namespace wexo::host::git {

// Changes to the environment of one git child after the fixed ones: a value sets, none removes.
using EnvOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// At most this many bytes of one streamed line reach the consumer.
inline constexpr std::size_t kLineCap = 1'048'576;

// Runs "git -C dir args..." with optional locks off, the inherited GIT_DIR and GIT_WORK_TREE
// removed, then `overrides` applied; standard input is the null device and both outputs are
// collected in full, up to git's end: what a process it started (a hook's background job)
// writes afterwards, or how long it holds the pipes open, is not waited for. A directory that
// cannot be looked up fails as not found without running git.
Result<Output> output_with_env(const Path& dir, const std::vector<std::string>& args, const EnvOverrides& overrides);

// The overrides that keep git from ever asking for a password or a host key.
EnvOverrides non_interactive();

// Streams git's standard output to `consumer` line by line (git's error output is discarded),
// up to git's end as `output_with_env` reads it.
Result<std::optional<std::int32_t>> lines(const Path& dir, const std::vector<std::string>& args,
                                          const LineConsumer& consumer);

// Hands one cut or carried-over line to the consumer: with dropped bytes, a note saying how many.
void emit(std::string_view kept, std::uint64_t dropped, const LineConsumer& consumer);

// The nearest directory, from `dir` up, that holds a ".git" entry, in the form of the input.
std::optional<Path> repo_root(const Path& dir);

// The work tree around `dir`, its main work tree and its branch; none for no repository, a bare
// one, or a directory inside the git directory.
std::optional<RepoHead> read_head(const Path& dir);

}  // namespace wexo::host::git
