#include "model/machine.h"

#include "json/record.h"

namespace wexo::model {

// Compared here once: a whole tree's comparison, inline in the header, was compiled again in
// every file that compares messages carrying one.
bool Workspace::operator==(const Workspace&) const = default;
bool Machine::operator==(const Machine&) const = default;
bool ReopenedTab::operator==(const ReopenedTab&) const = default;

}  // namespace wexo::model

WEXO_JSON_DEFINE(model::ClosedTab);
WEXO_JSON_DEFINE(model::Workspace);
WEXO_JSON_DEFINE(model::Machine);
WEXO_JSON_DEFINE(model::ReopenedTab);
WEXO_JSON_DEFINE_MEMBER(wexo::Boxed<wexo::model::ReopenedTab>);

namespace wexo::json {

Decoded<model::Attachment> Codec<model::Attachment>::read(Reader& r) { return detail::Impl<model::Attachment>::read(r); }
Decoded<model::Attachment> Codec<model::Attachment>::from_value(const Value& v) {
  return detail::Impl<model::Attachment>::from_value(v);
}
void Codec<model::Attachment>::write(Writer& w, const model::Attachment& v) { detail::Impl<model::Attachment>::write(w, v); }
Value Codec<model::Attachment>::to_value(const model::Attachment& v) { return detail::Impl<model::Attachment>::to_value(v); }

}  // namespace wexo::json

namespace wexo {

void Debug<model::Attachment>::fmt(DebugFormatter& f, const model::Attachment& a) {
  f.debug_struct("Attachment").field("token", a.token).field("hostname", a.hostname).field("since", a.since).finish();
}

}  // namespace wexo

WEXO_BOX_DEFINE(model::Machine);
WEXO_BOX_DEFINE(model::Workspace);
WEXO_BOX_DEFINE(model::ReopenedTab);
