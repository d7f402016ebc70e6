// The copying, moving, destruction and comparison of the control protocol's largest variants,
// compiled once here rather than in every file that passes a request or reply along; apart from
// their codecs, whose files are heavy enough.
#include <memory>
#include <type_traits>
#include <utility>

#include "protocol/control_reply.h"
#include "protocol/control_request.h"

namespace wexo::daemon::control {

namespace {

// Assigning destroys and rebuilds: the variant's own assignment holds every alternative's
// destruction in the branch of every other, which costs the compiler the square of their number.
template <class V>
V& move_assign(V& self, V&& other) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<typename V::variant>);
  if (&self != &other) {
    std::destroy_at(&self);
    std::construct_at(&self, std::move(other));
  }
  return self;
}

}  // namespace

ControlRequest::ControlRequest(const ControlRequest&) = default;
ControlRequest::ControlRequest(ControlRequest&&) noexcept = default;
ControlRequest& ControlRequest::operator=(ControlRequest&& other) noexcept { return move_assign(*this, std::move(other)); }
ControlRequest& ControlRequest::operator=(const ControlRequest& other) { return *this = ControlRequest(other); }
ControlRequest::~ControlRequest() = default;
bool ControlRequest::operator==(const ControlRequest& other) const {
  return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
}

ReplyOk::ReplyOk(const ReplyOk&) = default;
ReplyOk::ReplyOk(ReplyOk&&) noexcept = default;
ReplyOk& ReplyOk::operator=(ReplyOk&& other) noexcept { return move_assign(*this, std::move(other)); }
ReplyOk& ReplyOk::operator=(const ReplyOk& other) { return *this = ReplyOk(other); }
ReplyOk::~ReplyOk() = default;
bool ReplyOk::operator==(const ReplyOk& other) const {
  return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
}

}  // namespace wexo::daemon::control
