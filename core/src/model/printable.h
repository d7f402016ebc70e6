// Copies of model records fit for output that a person or a script reads (listings, events):
// every SSH password and key passphrase is replaced by "<redacted>", in jump hosts too. The
// records sent to the server keep their secrets; use these only for printing.
#pragma once

#include <vector>

#include "model/layout_delta.h"
#include "model/machine.h"
#include "records/ssh_spec.h"

namespace wexo::model {

inline constexpr std::string_view kRedacted = "<redacted>";

records::NativeSshSpec without_secrets(records::NativeSshSpec spec);
PaneRecord without_secrets(PaneRecord record);
PaneSeed without_secrets(PaneSeed seed);
std::vector<PaneRecord> without_secrets(std::vector<PaneRecord> panes);
Machine without_secrets(Machine machine);
ReopenedTab without_secrets(ReopenedTab reopened);
LayoutDelta without_secrets(LayoutDelta delta);

}  // namespace wexo::model
