// Calls on a control client, each on a thread of its own, for the tests that script the server's
// side of the connection (control_support.h).
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "clients/control_mux.h"
#include "clocks.h"

namespace wexo::clients::testing {

using namespace protocol;
using namespace protocol::control;

inline constexpr auto kLong = hang_guard(std::chrono::seconds(60));  // never reached by a passing test

ControlRequest read_file(std::string path);

using Call = std::future<Result<ControlResponse>>;

// A call on a thread of its own, waiting for the scripted server's answer.
Call start_call(const ControlMux& client, ControlRequest request, std::chrono::nanoseconds deadline = kLong);
Call start_call(const ControlMux& client, ControlRequest request, std::string blob, std::chrono::nanoseconds deadline);
Call start_ping(const ControlMux& client);

// Whether the client's reader thread is among this process's threads.
bool has_reader_thread();

}  // namespace wexo::clients::testing
