/*
 * Prints an authentication answer for debugging with a placeholder for each secret; the cases go
 * by variant index, so the alternatives must keep their order.
 */
#include "protocol/ssh_auth.h"

namespace wexo {

void Debug<daemon::AuthResponse>::fmt(DebugFormatter& f, const daemon::AuthResponse& r) {
  const std::string redacted = "<redacted>";
  switch (r.index()) {
    case 0: f.debug_tuple("Secret").field(redacted).finish(); return;
    case 1:
      // Three secrets print as three placeholders: the count stays visible.
      f.debug_tuple("Secrets").field(std::vector<std::string>(std::get<1>(r).size(), redacted)).finish();
      return;
    default: json::TaggedCodec<daemon::AuthResponse>::debug(f, r); return;
  }
}

}  // namespace wexo
