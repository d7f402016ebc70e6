// The host of the machine this program runs on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "records/host_records.h"

namespace wexo::host {

// The gitignore cache of one host, shared with the host's directory watches (host/gitignore/shared_chain.h).
struct SharedChain;

class LocalHost : public Host {
 public:
  // One listed entry with its full path (the directory joined with the name, byte for byte).
  struct Row {
    Entry entry;
    Path path;
  };

  static HostHandle make();  // a new host with an empty gitignore cache
  LocalHost();

  // The directory's entries, directories first, then by lower-cased name; ".git" is always
  // marked ignored, the others only when a root is given and the .gitignore files say so.
  Result<std::vector<Row>> list(const Path& dir, const std::optional<Path>& root);

  std::uint64_t id() const override { return 0; }
  char separator() const override { return '/'; }
  Path join(std::string_view base, std::string_view name) const override;
  bool is_absolute(std::string_view path) const override { return !path.empty() && path[0] == '/'; }
  Result<std::vector<Entry>> read_dir(const Path& dir, const std::optional<Path>& root) override;
  Result<Meta> stat(const Path& path) override;
  Result<std::string> read_file(const Path& path, std::uint64_t limit) override;
  Result<Path> canonicalize(const Path& path) override;
  std::vector<SearchHit> search(const std::vector<Path>& roots, std::string_view query, std::uint64_t max_hits,
                                std::uint64_t max_dirs, bool show_hidden) override;
  Result<ContentResults> search_content(const std::vector<Path>& roots, const ContentQuery& query,
                                        const ContentLimits& limits) override;
  Result<Meta> write_file(const Path& path, std::string_view content) override;
  Result<void> create_file_new(const Path& path) override;
  Result<void> create_dir(const Path& path, bool recursive) override;
  Result<void> rename(const Path& from, const Path& to) override;
  Result<void> remove(const Path& path, bool recursive) override;
  std::optional<Path> repo_root(const Path& dir) override;
  Result<Output> git(const Path& dir, const std::vector<std::string>& args) override;
  std::optional<RepoHead> repo_head(const Path& dir) override;
  Result<std::optional<std::int32_t>> git_lines(const Path& dir, const std::vector<std::string>& args,
                                                const LineConsumer& consumer) override;
  settings::ShellInventory shells() override;
  std::vector<records::PastSession> agent_sessions(const std::vector<Path>& known_dirs) override;
  Result<Watch> watch(const std::vector<Path>& dirs) override;

 private:
  std::shared_ptr<SharedChain> ignores_;
};

// Sorts listed rows: directories first, then by full lower-case name compared byte by byte;
// rows whose lower-case names are equal keep their order.
void sort_entries(std::vector<LocalHost::Row>& rows);

}  // namespace wexo::host
