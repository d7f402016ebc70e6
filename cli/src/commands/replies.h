// Taking the one kind of answer a verb's request needs out of a control reply.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "backend/backend.h"
#include "base/error.h"
#include "protocol/control_reply.h"

namespace wexo::cli::commands {

// The alternative `I` of `reply`, else "the server answered {request} with {reply}".
template <std::size_t I>
Result<std::variant_alternative_t<I, daemon::control::ReplyOk::variant>> take(daemon::control::ReplyOk reply,
                                                                             std::string_view request) {
  auto* wanted = std::get_if<I>(&reply);
  if (wanted == nullptr) return fail(wrong_reply(request, reply));
  return std::move(*wanted);
}

}  // namespace wexo::cli::commands
