// The host interface: file, directory and git work on one machine, held as a shared handle so
// that the code above it works the same whichever machine it addresses. The records it passes
// (`Entry`, `Meta`, `Output`, ...) are the ones the control protocol carries as JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The records the operations pass are only named here: a file that calls an operation includes
// the header of the records it handles (records/host_records.h for `Entry`, `Meta`, `Output`,
// ...; host/watch_stream.h for `Watch`), so that including the interface stays cheap. The host's
// records live in the records layer, below the protocol that carries them; the host names them
// as its own.
namespace wexo {
namespace records {
struct PastSession;
struct Base64Bytes;
struct ContentHit;
struct ContentLimits;
struct ContentQuery;
struct ContentRange;
struct ContentResults;
struct Entry;
struct Meta;
struct MTime;
struct Output;
struct SearchHit;
}  // namespace records
namespace settings {
struct ShellInventory;
}  // namespace settings
namespace protocol {
struct PaneProcs;
}  // namespace protocol
namespace host {
using records::Base64Bytes;
using records::ContentHit;
using records::ContentLimits;
using records::ContentQuery;
using records::ContentRange;
using records::ContentResults;
using records::Entry;
using records::Meta;
using records::MTime;
using records::Output;
using records::SearchHit;
struct Watch;
}  // namespace host
}  // namespace wexo

namespace wexo::host {

// A file-system path of the host: a byte string that the host's file system interprets.
using Path = std::string;

// The repository around a directory: the canonical root of its work tree, the root of the
// repository's main work tree, and the checked-out branch (none when detached).
struct RepoHead {
  Path root;
  Path main_root;
  std::optional<std::string> branch;
  bool operator==(const RepoHead&) const = default;
};

// Called once per line of streamed git output, in order.
using LineConsumer = std::function<void(std::string_view line)>;

// Operations are declared in the order of the control protocol's host requests.
class Host {
 public:
  virtual ~Host() = default;

  // 0 names the machine this program runs on.
  virtual std::uint64_t id() const = 0;
  virtual std::optional<std::chrono::nanoseconds> link_rtt() const { return std::nullopt; }
  virtual char separator() const = 0;
  virtual Path join(std::string_view base, std::string_view name) const = 0;
  virtual bool is_absolute(std::string_view path) const = 0;
  // The entries of a directory; with a root, their `ignored` flags follow the .gitignore files
  // from the root down to the directory.
  virtual Result<std::vector<Entry>> read_dir(const Path& dir, const std::optional<Path>& root) = 0;
  virtual Result<Meta> stat(const Path& path) = 0;
  virtual bool exists(const Path& path);
  virtual Result<std::string> read_file(const Path& path, std::uint64_t limit) = 0;
  virtual Result<Path> canonicalize(const Path& path) = 0;
  // Entries below the roots whose names contain `query`, ignoring case; breadth-first.
  virtual std::vector<SearchHit> search(const std::vector<Path>& roots, std::string_view query,
                                        std::uint64_t max_hits, std::uint64_t max_dirs, bool show_hidden) = 0;
  // Lines of the text files below the roots that match the query, within the limits.
  virtual Result<ContentResults> search_content(const std::vector<Path>& roots, const ContentQuery& query,
                                                const ContentLimits& limits) = 0;
  virtual Result<Meta> write_file(const Path& path, std::string_view content) = 0;
  virtual Result<void> create_file_new(const Path& path) = 0;
  virtual Result<void> create_dir(const Path& path, bool recursive) = 0;
  virtual Result<void> rename(const Path& from, const Path& to) = 0;
  virtual Result<void> remove(const Path& path, bool recursive) = 0;
  virtual std::optional<Path> repo_root(const Path& dir) = 0;
  // A git command in `dir`. A non-zero exit is not an error: it is in the output's status.
  virtual Result<Output> git(const Path& dir, const std::vector<std::string>& args) = 0;
  virtual std::optional<RepoHead> repo_head(const Path& dir) = 0;
  virtual Result<Output> git_with_deadline(const Path& dir, const std::vector<std::string>& args,
                                           std::chrono::nanoseconds limit);
  // Streams git's standard output line by line; the exit code, none when a signal ended git.
  virtual Result<std::optional<std::int32_t>> git_lines(const Path& dir, const std::vector<std::string>& args,
                                                        const LineConsumer& consumer) = 0;
  virtual settings::ShellInventory shells() = 0;
  // The coding agents' past sessions on this machine, newest first; `known_dirs` are working
  // directories the caller knows, used to place sessions whose agent recorded only a hash.
  virtual std::vector<records::PastSession> agent_sessions(const std::vector<Path>& known_dirs) = 0;
  // Reports changes of the entries directly inside the directories, not recursively, in batches
  // that gather each burst of changes.
  virtual Result<Watch> watch(const std::vector<Path>& dirs) = 0;
  virtual bool is_connected() const { return true; }
  virtual std::optional<protocol::PaneProcs> pane_procs(std::uint64_t pane);
};

using HostHandle = std::shared_ptr<Host>;

// Git's output as text (invalid UTF-8 replaced), with Unicode white space trimmed at both ends.
std::string stdout_trimmed(const Output& output);
std::string stderr_trimmed(const Output& output);

}  // namespace wexo::host
