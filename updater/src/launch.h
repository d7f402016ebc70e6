// The application around the install: waiting for it to exit, and starting an image with its
// health check.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace wexo::updater {

// Monotonic sleep that resumes for the remaining time when a signal interrupts it.
void sleep_ms(long ms);

// Waits for the application to exit.
void wait_for_parent(std::uint32_t parent_pid);

// Starts the image and keeps it only when it is still running a second later.
Result<void> launch_app(const std::filesystem::path& image);

}  // namespace wexo::updater
