/*
 * Collects mismatch reports in a list guarded by its own mutex, interns build names so that views
 * of them outlive the message they came in, and instantiates the JSON codecs of the install
 * records.
 */
#include "protocol/route/remote_install.h"

#include <set>
#include <utility>

#include "json/record.h"
#include "protocol/route/remote_install_schema_internal.h"

namespace wexo::protocol::install {

// Duplicates within one call are dropped too: hosts a, b, a leave two entries, the first a and b.
void MismatchList::record(std::vector<MismatchedRemoteDaemon> servers) {
  for (auto& d : servers) {
    std::lock_guard lock(mu_);
    bool known = false;
    for (const auto& old : servers_) known = known || old.host == d.host;
    if (!known) servers_.push_back(std::move(d));
  }
}

// Returns a copy, since a reference would be read outside the lock while another thread may be
// appending.
std::vector<MismatchedRemoteDaemon> MismatchList::servers() const {
  std::lock_guard lock(mu_);
  return servers_;
}

namespace asset {

std::string_view interned(std::string_view name) {
  for (std::string_view known : KNOWN) {
    if (known == name) return known;
  }
  // Kept for the life of the process; std::set nodes never move.
  static auto* mu = new std::mutex;
  static auto* names = new std::set<std::string, std::less<>>;
  std::lock_guard lock(*mu);
  auto it = names->find(name);
  if (it == names->end()) it = names->emplace(name).first;
  return *it;
}

}  // namespace asset

}  // namespace wexo::protocol::install

WEXO_JSON_DEFINE(protocol::install::MismatchedRemoteDaemon);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::install::MismatchedRemoteDaemon>);
WEXO_JSON_DEFINE(protocol::install::InstallDownloading);
WEXO_JSON_DEFINE(protocol::install::InstallUploading);
WEXO_JSON_DEFINE(protocol::install::InstallPhase);
