/*
 * Overwrites SSH passwords and key passphrases in layout values with a fixed marker. The overloads
 * take their argument by value and return it, so a caller that passes a named object keeps its
 * original unchanged. Those for larger values hand their pane records down until the SSH spec
 * itself is reached.
 */
#include "model/printable.h"

namespace wexo::model {
namespace {

void redact(Boxed<records::NativeSshSpec>& spec) {
  if (spec) *spec = without_secrets(std::move(*spec));
}

}  // namespace

records::NativeSshSpec without_secrets(records::NativeSshSpec spec) {
  // Each jump host is a spec with credentials of its own, so the whole chain is walked, in place,
  // until `jump` is empty.
  for (records::NativeSshSpec* s = &spec; s != nullptr; s = s->jump.get()) {
    // An absent password stays absent, so the output still shows whether one was set.
    if (s->password) s->password = std::string(kRedacted);
    if (s->key_passphrases)
      for (auto& [identity, passphrase] : *s->key_passphrases) passphrase = std::string(kRedacted);
  }
  return spec;
}

PaneRecord without_secrets(PaneRecord record) {
  redact(record.ssh_spec);
  return record;
}

PaneSeed without_secrets(PaneSeed seed) {
  redact(seed.ssh_spec);
  return seed;
}

std::vector<PaneRecord> without_secrets(std::vector<PaneRecord> panes) {
  for (PaneRecord& r : panes) r = without_secrets(std::move(r));
  return panes;
}

Machine without_secrets(Machine machine) {
  machine.panes = without_secrets(std::move(machine.panes));
  return machine;
}

ReopenedTab without_secrets(ReopenedTab reopened) {
  reopened.panes = without_secrets(std::move(reopened.panes));
  return reopened;
}

LayoutDelta without_secrets(LayoutDelta delta) {
  if (auto* facts = get_if<delta::PaneFacts>(&delta)) {
    facts->pane = without_secrets(std::move(facts->pane));
  } else if (auto* restructured = get_if<delta::TabRestructured>(&delta)) {
    if (restructured->pane) restructured->pane = without_secrets(std::move(*restructured->pane));
  }
  return delta;
}

}  // namespace wexo::model
