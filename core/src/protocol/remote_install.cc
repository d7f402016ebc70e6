/*
 * Decides which confirm, progress and mismatch objects the caller gets, and stores mismatch
 * reports. Each lookup prefers the calling thread's scoped override and falls back to a
 * process-wide slot that builds its default on first use. The scoped guards swap an override in
 * and restore the previous one when destroyed, so they nest if they end in reverse order on the
 * thread that made them.
 */
#include "protocol/remote_install.h"

#include <set>
#include <utility>

namespace wexo::daemon::install {
namespace {

// A process-wide hook slot, filled with its default on first use; the lock is held only while
// the handle is copied out, so hooks run unlocked.
template <class Hook, class Default>
class Slot {
 public:
  std::shared_ptr<Hook> get() {
    std::lock_guard lock(mu_);
    if (!hook_) hook_ = std::make_shared<Default>();
    return hook_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Hook> hook_;
};

// Allocated once and never deleted, so the slot stays usable by code that runs during static
// destruction.
Slot<InstallConfirm, DenyInstall>& confirm_slot() {
  static auto* slot = new Slot<InstallConfirm, DenyInstall>;
  return *slot;
}
Slot<InstallProgress, SilentProgress>& progress_slot() {
  static auto* slot = new Slot<InstallProgress, SilentProgress>;
  return *slot;
}
Slot<MismatchList, MismatchList>& mismatch_slot() {
  static auto* slot = new Slot<MismatchList, MismatchList>;
  return *slot;
}

// Null means no override on this thread. A thread started inside a scope does not inherit the
// override and gets the process-wide object instead.
thread_local std::shared_ptr<InstallConfirm> scoped_confirm;
thread_local std::shared_ptr<InstallProgress> scoped_progress;
thread_local std::shared_ptr<MismatchList> scoped_mismatch;

}  // namespace

std::shared_ptr<InstallConfirm> install_confirm() {
  return scoped_confirm ? scoped_confirm : confirm_slot().get();
}

std::shared_ptr<InstallProgress> install_progress() {
  return scoped_progress ? scoped_progress : progress_slot().get();
}

std::shared_ptr<MismatchList> mismatch_list() {
  return scoped_mismatch ? scoped_mismatch : mismatch_slot().get();
}

// The lock is taken per entry, so batches from two threads may interleave, but the check and the
// append share one lock: concurrent calls cannot both add the same host.
void record_mismatches(std::vector<MismatchedRemoteDaemon> daemons) {
  auto list = mismatch_list();
  for (auto& d : daemons) {
    std::lock_guard lock(list->mu);
    bool known = false;
    for (const auto& old : list->daemons) known = known || old.host == d.host;
    if (!known) list->daemons.push_back(std::move(d));
  }
}

// A null hook hides an outer override: until this guard ends, lookups fall through to the
// process-wide slot.
ScopedInstallConfirm::ScopedInstallConfirm(std::shared_ptr<InstallConfirm> hook)
    : previous_(std::exchange(scoped_confirm, std::move(hook))) {}
ScopedInstallConfirm::~ScopedInstallConfirm() { scoped_confirm = std::move(previous_); }

ScopedInstallProgress::ScopedInstallProgress(std::shared_ptr<InstallProgress> hook)
    : previous_(std::exchange(scoped_progress, std::move(hook))) {}
ScopedInstallProgress::~ScopedInstallProgress() { scoped_progress = std::move(previous_); }

ScopedMismatchList::ScopedMismatchList(std::shared_ptr<MismatchList> list)
    : previous_(std::exchange(scoped_mismatch, std::move(list))) {}
ScopedMismatchList::~ScopedMismatchList() { scoped_mismatch = std::move(previous_); }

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

}  // namespace wexo::daemon::install
