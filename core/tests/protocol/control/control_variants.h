// Every alternative of a control vocabulary, each made with its default value, and the control
// JSON of requests and replies. Compiled once, in control_variants_support.cc: making each of
// fifty alternatives in place, or reaching the JSON through the frame header, costs every test
// file that does it much compile time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wexo::protocol::control {

struct ControlRequest;
struct ReplyOk;
struct ControlReply;
struct ControlEvent;

std::vector<ControlRequest> every_request();
std::vector<ReplyOk> every_reply_ok();
std::vector<ControlEvent> every_event();

// The control JSON of a request or a reply, and a request or a reply read back from it.
Result<std::string> request_json(const ControlRequest& request);
Result<ControlRequest> request_from_json(std::string_view text);
Result<std::string> reply_json(const ControlReply& reply);
Result<ControlReply> reply_from_json(std::string_view text);

}  // namespace wexo::protocol::control
