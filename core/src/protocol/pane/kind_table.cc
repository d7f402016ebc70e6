#include "protocol/pane/kind_table_internal.h"

#include <string>

namespace wexo::protocol::kinds::detail {

Result<void> read_tuple(std::string_view payload, const PartReader* parts, std::size_t count, void* alt) {
  const std::string expected = "a tuple of size " + std::to_string(count);
  json::Reader r(payload, kMaxDecoded);
  auto read = json::detail::read_seq<void>(r, expected, [&]() -> json::Decoded<void> {
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (!WEXO_TRY(r.next_element(first))) return json::decode_fail(json::invalid_length(i, expected));
      WEXO_TRY_VOID(parts[i](r, alt));
    }
    return {};
  });
  if (read) read = r.end();
  if (!read) return fail(read.error().to_error());
  return {};
}

Result<void> read_json(std::string_view payload, PartReader read, void* alt) {
  json::Reader r(payload, kMaxDecoded);
  auto v = read(r, alt);
  if (v) v = r.end();
  if (!v) return fail(v.error().to_error());
  return {};
}

}  // namespace wexo::protocol::kinds::detail
