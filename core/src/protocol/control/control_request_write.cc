// The writing and debug text of control requests, and what the table of their rows says of
// each; reading is control_request.cc's, so that each file instantiates half the engine.
#include "protocol/control/control_request.h"

#include "json/record.h"
#include "protocol/control/control_request_schema_internal.h"

namespace wexo::protocol::control {

namespace {

using Codec = json::TaggedCodec<ControlRequest>;

}  // namespace

std::string_view ControlRequest::name() const {
  return json::detail::with_index<Codec::N>(index(), [](auto I) -> std::string_view {
    using A = typename Codec::template Alt<I>;
    if constexpr (json::RecordType<A>) {
      return json::schema<A>.name;
    } else {
      return Codec::decl(I).debug;
    }
  });
}

std::chrono::seconds ControlRequest::default_deadline() const {
  return std::chrono::seconds(request::kRows[Codec::kDeclOfAlt[index()]].deadline_secs);
}

}  // namespace wexo::protocol::control

WEXO_JSON_DEFINE_WRITE(protocol::control::ControlRequest);
