#include "model/printable.h"

namespace wexo::model {

daemon::NativeSshSpec without_secrets(daemon::NativeSshSpec spec) {
  for (daemon::NativeSshSpec* s = &spec; s != nullptr; s = s->jump.get()) {
    if (s->password) s->password = std::string(kRedacted);
    if (s->key_passphrases)
      for (auto& [identity, passphrase] : *s->key_passphrases) passphrase = std::string(kRedacted);
  }
  return spec;
}

PaneRecord without_secrets(PaneRecord record) {
  if (record.ssh_spec) *record.ssh_spec = without_secrets(std::move(*record.ssh_spec));
  return record;
}

Machine without_secrets(Machine machine) {
  for (PaneRecord& r : machine.panes) r = without_secrets(std::move(r));
  return machine;
}

LayoutDelta without_secrets(LayoutDelta delta) {
  if (auto* facts = std::get_if<delta::PaneFacts>(&delta)) {
    facts->pane = without_secrets(std::move(facts->pane));
  } else if (auto* restructured = std::get_if<delta::TabRestructured>(&delta)) {
    if (restructured->pane) restructured->pane = without_secrets(std::move(*restructured->pane));
  }
  return delta;
}

}  // namespace wexo::model
