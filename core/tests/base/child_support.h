// What the tests of child programs share: the pid a shell in a test writes for a process it
// leaves running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace wexo::child_support {

// The pid a shell wrote to `file`, once it has; 0 when it has not within `guard`.
inline pid_t pid_in(const std::string& file, std::chrono::seconds guard) {
  const auto give_up = std::chrono::steady_clock::now() + guard;
  for (;;) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    if (std::chrono::steady_clock::now() > give_up) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace wexo::child_support
