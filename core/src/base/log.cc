/*
 * Hands log records to one process-wide sink, guarded by a mutex. An atomic flag mirrors whether a
 * sink is set, so writers can skip formatting without locking. Each capture keeps the sink it
 * replaced, so nested captures must end in reverse order.
 */
#include "base/log.h"

#include <atomic>

namespace wexo::log {
namespace {
std::mutex g_mu;
Sink g_sink;
std::atomic<bool> g_enabled{false};
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  Sink old = std::move(g_sink);
  g_sink = std::move(sink);
  g_enabled = static_cast<bool>(g_sink);
  return old;
}

// A stale answer is harmless: emit checks the sink again under the lock.
bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void emit(Level level, std::string_view target, std::string message) {
  std::lock_guard lock(g_mu);
  // Runs with g_mu held, so a sink must not log or call set_sink itself.
  if (g_sink) g_sink(Record{level, std::string(target), std::move(message)});
}

Capture::Capture() {
  previous_ = set_sink([this](const Record& r) {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  });
}

// Taking g_mu here waits out a running sink call before records_ goes away.
Capture::~Capture() { set_sink(std::move(previous_)); }

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> Capture::messages(Level level) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : records_)
    if (r.level == level) out.push_back(r.message);
  return out;
}

void Capture::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

}  // namespace wexo::log
