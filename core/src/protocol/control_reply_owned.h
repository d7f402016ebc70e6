// The codec and debug text of a payload held in an allocation of its own (Owned<T>), for the
// two files of the control reply's engine (control_reply.cc reads, control_reply_write.cc writes
// and prints).
#pragma once

#include "json/record.h"
#include "protocol/control_reply_schema.h"
#include "protocol/control_reply.h"

namespace wexo::json {

template <class T>
struct Codec<protocol::control::Owned<T>> {
  static Decoded<protocol::control::Owned<T>> read(Reader& r) {
    WEXO_TRY_VOID(r.charge(detail::block(sizeof(T))));
    return protocol::control::Owned<T>(WEXO_TRY(Codec<T>::read(r)));
  }
  static Decoded<protocol::control::Owned<T>> from_value(const Value& v) {
    return protocol::control::Owned<T>(WEXO_TRY(Codec<T>::from_value(v)));
  }
  static void write(Writer& w, const protocol::control::Owned<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

}  // namespace wexo::json

namespace wexo {

// Shown as the value it holds.
template <Debuggable T>
struct Debug<protocol::control::Owned<T>> {
  static void fmt(DebugFormatter& f, const protocol::control::Owned<T>& v) {
    if (v) {
      f.value(*v);
    } else {
      f.write("None");
    }
  }
};

}  // namespace wexo
