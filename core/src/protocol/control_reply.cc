/*
 * Gives Owned<T> its JSON codec and debug text, turns a wire error kind into the ErrorKind a
 * client sees, and expands the codec definitions of the reply types. The Owned<T> specialisations
 * come before those expansions because a specialisation has to be declared ahead of the first use
 * that would instantiate it.
 */
#include "protocol/control_reply.h"

#include <array>

#include "json/record.h"

namespace wexo::json {

template <class T>
struct Codec<daemon::control::Owned<T>> {
  static Decoded<daemon::control::Owned<T>> read(Reader& r) {
    return daemon::control::Owned<T>(WEXO_TRY(Codec<T>::read(r)));
  }
  static Decoded<daemon::control::Owned<T>> from_value(const Value& v) {
    return daemon::control::Owned<T>(WEXO_TRY(Codec<T>::from_value(v)));
  }
  static void write(Writer& w, const daemon::control::Owned<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      // An empty holder still has to produce one JSON value, so it becomes null.
      w.null();
    }
  }
};

}  // namespace wexo::json

namespace wexo {

// Shown as the value it holds.
template <Debuggable T>
struct Debug<daemon::control::Owned<T>> {
  static void fmt(DebugFormatter& f, const daemon::control::Owned<T>& v) {
    if (v) {
      f.value(*v);
    } else {
      f.write("None");
    }
  }
};

}  // namespace wexo

namespace wexo::daemon::control {

// Indexes the table by the enumerator's numeric value, so the entries must keep the order of
// WireErrorKind and the value must lie within 0 to 11. Value 8, git_unavailable, gives NotFound,
// the same result as value 0.
ErrorKind client_error_kind(WireErrorKind kind) {
  static constexpr std::array<ErrorKind, 12> kMapping = {
      ErrorKind::NotFound,          ErrorKind::PermissionDenied, ErrorKind::AlreadyExists, ErrorKind::InvalidInput,
      ErrorKind::NotADirectory,     ErrorKind::IsADirectory,     ErrorKind::DirectoryNotEmpty,
      ErrorKind::FileTooLarge,      ErrorKind::NotFound,  // git_unavailable
      ErrorKind::TimedOut,          ErrorKind::ConnectionReset,  ErrorKind::Other,
  };
  return kMapping[static_cast<std::size_t>(kind)];
}

}  // namespace wexo::daemon::control

WEXO_JSON_DEFINE(daemon::control::PaneAgentState);
WEXO_JSON_DEFINE(daemon::control::ReplyOk);
WEXO_JSON_DEFINE(daemon::control::WireErrorKind);
WEXO_JSON_DEFINE(daemon::control::WireError);
WEXO_JSON_DEFINE(daemon::control::ControlReply);
