// The loops of the kind tables (kind_table_internal.h): encoding, decoding and debug text of a
// message, read off its table's rows and parts. They are compiled here once for every family.
#include "protocol/pane/kind_table_internal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::protocol::kinds::detail {

const void* whole(const void* alt) { return alt; }

// As a std::vector<std::uint8_t> reads, writes and prints.
json::Decoded<void> read_byte_list(json::Reader& r, void* place) {
  std::vector<std::uint8_t> bytes;
  WEXO_TRY_VOID(json::read_into(r, bytes));
  static_cast<std::string*>(place)->assign(bytes.begin(), bytes.end());
  return {};
}
void write_byte_list(json::Writer& w, const void* place) {
  const std::string& bytes = *static_cast<const std::string*>(place);
  w.begin_array();
  for (char c : bytes) w.u64(static_cast<unsigned char>(c));
  w.end_array();
}
void print_byte_list(DebugFormatter& f, const void* place) {
  auto list = f.debug_list();
  for (char c : *static_cast<const std::string*>(place)) {
    if (f.full()) break;
    list.entry(static_cast<unsigned>(static_cast<unsigned char>(c)));
  }
  list.finish();
}

namespace {

// The place of a part in an alternative being filled: `at` only finds it, the alternative is
// ours to change.
void* place_in(const PartOps& part, void* alt) { return const_cast<void*>(part.at(alt)); }

template <class T>
const T& part_as(const PartOps& part, const void* alt) {
  return *static_cast<const T*>(part.at(alt));
}

std::string payload(const RowOps& row, const PartOps* parts, const void* m) {
  switch (row.form) {
    case Form::Empty:
      return {};
    case Form::Raw:
      return part_as<std::string>(parts[0], m);
    case Form::Decimal:
      return std::to_string(part_as<std::uint64_t>(parts[0], m));
    case Form::Json:
    case Form::Record: {
      std::string out;
      json::Writer w(out);
      parts[0].write(w, parts[0].at(m));
      return out;
    }
    case Form::Tuple: {
      std::string out;
      json::Writer w(out);
      w.begin_array();
      for (std::size_t i = 0; i < row.count; ++i) parts[i].write(w, parts[i].at(m));
      w.end_array();
      return out;
    }
  }
  return {};
}

// Reads a row's payload into `m`, a value-initialised alternative.
Result<void> decode_into(const RowOps& row, const PartOps* parts, std::string& payload, void* m) {
  switch (row.form) {
    case Form::Empty:
      // Nothing to read: whatever bytes came along mean nothing.
      return {};
    case Form::Raw:
      *static_cast<std::string*>(place_in(parts[0], m)) = std::move(payload);
      return {};
    case Form::Decimal:
      *static_cast<std::uint64_t*>(place_in(parts[0], m)) = WEXO_TRY(from_json(payload));
      return {};
    case Form::Json:
    case Form::Record:
      return read_json(payload, parts[0].read, place_in(parts[0], m));
    case Form::Tuple:
      return read_tuple(payload, parts, row.count, m);
  }
  return {};
}

}  // namespace

Frame encode(const Kinds& k, std::size_t alt, const void* m) {
  for (std::size_t i = 0; i < k.count; ++i) {
    const RowOps& row = k.rows[i];
    if (row.alt != alt || (row.accepts && !row.accepts(m))) continue;
    return Frame{row.kind, payload(row, k.parts + row.first, m)};
  }
  // Never reached: table() gives every alternative a last row that accepts every message.
  return {};
}

Result<void> decode(const Kinds& k, std::uint8_t kind, std::string payload, void* out, Emplace emplace) {
  for (std::size_t i = 0; i < k.count; ++i) {
    const RowOps& row = k.rows[i];
    if (row.kind != kind) continue;
    void* m = emplace(out, row.alt, row.make);
    return decode_into(row, k.parts + row.first, payload, m);
  }
  return fail(ErrorKind::InvalidData, "unknown " + std::string(k.name) + " kind " + std::to_string(kind));
}

void debug(const Kinds& k, DebugFormatter& f, std::size_t alt, const void* m) {
  const RowOps* row = k.rows;
  while (row->alt != alt) ++row;  // table() gives every alternative a row
  const PartOps* parts = k.parts + row->first;
  switch (row->form) {
    case Form::Empty:
      f.write(row->name);
      return;
    case Form::Raw:
      f.debug_tuple(row->name).field_with([&](DebugFormatter& f) { print_byte_list(f, parts[0].at(m)); }).finish();
      return;
    case Form::Record:
      // Named alone, as a struct of no fields would be.
      f.debug_struct(row->name).finish();
      return;
    case Form::Decimal:
    case Form::Json:
    case Form::Tuple:
      break;
  }
  bool named = true;
  for (std::size_t i = 0; i < row->count; ++i) named = named && !parts[i].name.empty();
  if (named) {
    auto s = f.debug_struct(row->name);
    for (std::size_t i = 0; i < row->count; ++i)
      s.field_with(parts[i].name, [&](DebugFormatter& f) { parts[i].print(f, parts[i].at(m)); });
    s.finish();
  } else {
    auto t = f.debug_tuple(row->name);
    for (std::size_t i = 0; i < row->count; ++i)
      t.field_with([&](DebugFormatter& f) { parts[i].print(f, parts[i].at(m)); });
    t.finish();
  }
}

Result<void> read_tuple(std::string_view payload, const PartOps* parts, std::size_t count, void* alt) {
  const std::string expected = "a tuple of size " + std::to_string(count);
  json::Reader r(payload, kMaxDecoded);
  auto read = json::detail::read_seq<void>(r, expected, [&]() -> json::Decoded<void> {
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (!WEXO_TRY(r.next_element(first))) return json::decode_fail(json::invalid_length(i, expected));
      WEXO_TRY_VOID(parts[i].read(r, place_in(parts[i], alt)));
    }
    return {};
  });
  read = r.whole(std::move(read));
  if (!read) return fail(read.error().to_error());
  return {};
}

Result<void> read_json(std::string_view payload, json::Decoded<void> (*read)(json::Reader&, void*), void* place) {
  json::Reader r(payload, kMaxDecoded);
  if (auto v = r.whole(read(r, place)); !v) return fail(v.error().to_error());
  return {};
}

}  // namespace wexo::protocol::kinds::detail
