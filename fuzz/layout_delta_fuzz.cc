// Layout deltas (as a layout event carries them) on any text: the record property of
// record_roundtrip.h, and the copy made for printing, which is a delta of the same kind.

#include "fuzz_target.h"
#include "model/layout_delta.h"
#include "model/printable.h"
#include "record_roundtrip.h"

WEXO_FUZZ_TARGET(layout_delta)(const uint8_t* data, size_t size) {
  using namespace wexo::model;
  if (auto delta = wexo::fuzz::check_record<LayoutDelta>(wexo::fuzz::text_of(data, size))) {
    const LayoutDelta printable = without_secrets(*delta);
    WEXO_FUZZ_CHECK(printable.index() == delta->index());
    auto back = wexo::json::from_str<LayoutDelta>(wexo::json::to_string(printable));
    WEXO_FUZZ_CHECK(back && *back == printable);
  }
  return 0;
}
