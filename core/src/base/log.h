// Logging facade: records with a target (a module path such as "wexo_core::core::config") and a
// level. No sink is installed by default, so records go nowhere; tests install a capture sink.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace wexo::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...

struct Record {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Record&) const = default;
};

using Sink = std::function<void(const Record&)>;

// Installs the process-wide sink (an empty function removes it); returns the previous one.
Sink set_sink(Sink sink);
bool enabled();
void emit(Level level, std::string_view target, std::string message);

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled()) return;
  emit(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::Debug, target, f, std::forward<Args>(args)...);
}

// Collects every record while alive and restores the previous sink when destroyed.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Just the messages at the given level.
  std::vector<std::string> messages(Level level) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
  Sink previous_;
};

}  // namespace wexo::log
