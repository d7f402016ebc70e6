/*
 * Puts blocking client calls on threads of their own, so that a test can play the server
 * meanwhile, and looks for the reader by its thread name.
 */
#include "control_mux_support.h"

#include <algorithm>
#include <utility>

#include "control_support.h"

namespace wexo::clients::testing {

ControlRequest read_file(std::string path) { return ControlRequest{request::ReadFile{std::move(path), 10}}; }

Call start_call(const ControlMux& client, ControlRequest request, std::chrono::nanoseconds deadline) {
  return start_call(client, std::move(request), std::string(), deadline);
}

Call start_call(const ControlMux& client, ControlRequest request, std::string blob, std::chrono::nanoseconds deadline) {
  // The lambda holds the client by reference, so the client must outlive the call; a future from
  // std::async also waits in its destructor until the call ends.
  return std::async(std::launch::async, [&client, request = std::move(request), blob = std::move(blob), deadline] {
    return client.call_with_deadline(request, blob, deadline);
  });
}

Call start_ping(const ControlMux& client) { return start_call(client, ControlRequest{request::Ping{}}); }

bool has_reader_thread() {
  auto names = thread_names();
  return std::find(names.begin(), names.end(), kReaderThreadName) != names.end();
}

}  // namespace wexo::clients::testing
