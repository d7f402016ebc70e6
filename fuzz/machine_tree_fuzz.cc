// The machine tree (workspaces, tabs with their split trees, pane records) and the reopened tab
// on any text: the record property of record_roundtrip.h, and the copies made for printing
// (secrets redacted) and the per-tab labels of every workspace.

#include "fuzz_target.h"
#include "model/machine.h"
#include "model/printable.h"
#include "model/tab_view.h"
#include "record_roundtrip.h"

WEXO_FUZZ_TARGET(machine_tree)(const uint8_t* data, size_t size) {
  using namespace wexo::model;
  const auto text = wexo::fuzz::text_of(data, size);
  if (auto machine = wexo::fuzz::check_record<Machine>(text)) {
    const Machine printable = without_secrets(*machine);
    auto back = wexo::json::from_str<Machine>(wexo::json::to_string(printable));
    WEXO_FUZZ_CHECK(back && *back == printable);
    for (const auto& ws : machine->workspaces) {
      const auto views = tab_views_of(ws, machine->panes);
      WEXO_FUZZ_CHECK(views.size() == ws.tabs.size());
      for (const auto& v : views) (void)v.label();
    }
  }
  if (auto reopened = wexo::fuzz::check_record<ReopenedTab>(text)) (void)without_secrets(*reopened);
  return 0;
}
