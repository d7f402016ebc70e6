/*
 * Runs the shared loops that decode, encode and print records and externally tagged variants
 * through untyped pointers and tables of function pointers. For each entry a loop pairs the
 * functions at index i with the member address at offset i, so the table, the offsets and the
 * record passed in must belong to the same type. Reading from text and reading from a Value follow
 * parallel paths: a tagged variant first resolves its name, then its alternative, and a struct
 * variant's data goes back through the record loops. The first failure ends a decoding at once and
 * leaves the output partly filled, so callers must discard it.
 */
#include "json/record.h"

#include <fmt/format.h>


namespace wexo::json {

std::string RecordLabel::expecting() const {
  if (enum_name.empty()) return fmt::format("struct {}", name);
  return fmt::format("struct variant {}::{}", enum_name, name);
}

std::string RecordLabel::with_length() const {
  // The count is the number of declared fields, not of elements found: 1 gives "with 1 element", 0
  // and 2 give "with 0 elements" and "with 2 elements".
  return fmt::format("{} with {} element{}", expecting(), fields, fields == 1 ? "" : "s");
}

namespace detail {

namespace {

// A record's table with its members' offsets looked up once per call.
template <class Ops>
struct Fields {
  // The offsets come from a function holding a static array built on its first call, so calling it
  // here keeps that check out of the per-field loops.
  explicit Fields(const FieldTable<Ops>& t)
      : fields(t.fields), offsets(t.offsets()), count(t.count), distinct_names(t.distinct_names) {}
  const Ops* fields;
  const std::ptrdiff_t* offsets;
  size_t count;
  bool distinct_names;
};

// Where field i's member lies in the record.
template <class Ops>
void* member_at(Fields<Ops> ops, size_t i, void* record) {
  // Offsets are in bytes, hence the cast to char. The address may only go to the functions of
  // entry i, which cast it back to that member's type unchecked.
  return static_cast<char*>(record) + ops.offsets[i];
}
template <class Ops>
const void* member_at(Fields<Ops> ops, size_t i, const void* record) {
  return static_cast<const char*>(record) + ops.offsets[i];
}

// The fields met so far in the object form.
class Seen {
 public:
  // Up to 64 fields fit in the bits of few_, with no allocation; from 65 on the vector is used. An
  // empty many_ is what tells the two modes apart, so 64 fields still use bits 0 to 63.
  explicit Seen(size_t n) {
    if (n > 64) many_.resize(n);
  }
  bool has(size_t i) const { return many_.empty() ? ((few_ >> i) & 1) != 0 : many_[i]; }
  void add(size_t i) {
    if (many_.empty()) {
      few_ |= uint64_t{1} << i;
    } else {
      many_[i] = true;
    }
  }

 private:
  uint64_t few_ = 0;
  std::vector<bool> many_;
};

// Scans in declaration order and returns the first match, or -1 for a key that no field accepts.
int find_key(Fields<FieldReadOps> ops, std::string_view key) {
  for (size_t i = 0; i < ops.count; ++i)
    if (ops.fields[i].names.matches(key)) return static_cast<int>(i);
  return -1;
}

// The field that accepts a key, trying first the field after the last one found: keys mostly
// come in the order of the declaration. Where two fields accept the same key, the first of them.
class KeyFinder {
 public:
  // The hint is used only when no key fits two fields; otherwise it could pick a later field where
  // a full scan finds an earlier one.
  explicit KeyFinder(Fields<FieldReadOps> ops) : ops_(ops), hint_(ops.distinct_names) {}
  int find(std::string_view key) {
    int idx = hint_ && next_ < ops_.count && ops_.fields[next_].names.matches(key) ? static_cast<int>(next_)
                                                                                      : find_key(ops_, key);
    // With fields a, b, c, finding b sets next_ to 2, so c is then tried first, while a falls back
    // to the full scan. An unknown key leaves next_ as it was, so extra keys don't disturb the
    // sequence.
    if (idx >= 0) next_ = static_cast<size_t>(idx) + 1;
    return idx;
  }

 private:
  Fields<FieldReadOps> ops_;
  bool hint_;
  size_t next_ = 0;
};

// Fills the fields that did not appear, in declaration order; the first required one fails.
Decoded<void> fill_absent(Fields<FieldReadOps> ops, const Seen& seen, void* out) {
  for (size_t i = 0; i < ops.count; ++i) {
    if (seen.has(i)) continue;
    const FieldReadOps& f = ops.fields[i];
    // Only Required fails here, whereas the array form fills nothing but Defaulted. A field of any
    // other presence may thus be missing from an object but not from an array.
    if (f.presence == Presence::Required) return decode_fail(missing_field(f.names.name));
    f.make_default(member_at(ops, i, out));
  }
  return {};
}

// Marks a key of the object form as seen: a key given twice fails.
Decoded<void> see(Fields<FieldReadOps> ops, Seen& seen, size_t idx) {
  // Tracking is by field index, so two different spellings accepted by one field also count as a
  // duplicate. The message gives the field's main name, whichever spelling was in the input.
  if (seen.has(idx)) return decode_fail(duplicate_field(ops.fields[idx].names.name));
  seen.add(idx);
  return {};
}

Decoded<void> read_map(Reader& r, Fields<FieldReadOps> ops, void* out) {
  Seen seen(ops.count);
  KeyFinder finder(ops);
  bool first = true;
  std::string_view key;
  while (WEXO_TRY(r.next_key(first, key))) {
    // The key is a view that lasts only until the reader's next string, so it must be turned into
    // an index before the value is read.
    int idx = finder.find(key);
    if (idx < 0) {
      WEXO_TRY_VOID(r.object_colon());
      // An unknown key's value still has to be consumed to reach the next key. Such keys are not
      // recorded, so repeating one is no error.
      WEXO_TRY_VOID(r.ignore_value());
      continue;
    }
    WEXO_TRY_VOID(see(ops, seen, static_cast<size_t>(idx)));
    WEXO_TRY_VOID(r.object_colon());
    WEXO_TRY_VOID(ops.fields[idx].read(r, member_at(ops, static_cast<size_t>(idx), out)));
  }
  return fill_absent(ops, seen, out);
}

// The array form: the fields in order; once the array has ended, a defaulted field takes its
// default and any other fails.
Decoded<void> read_seq(Reader& r, Fields<FieldReadOps> ops, const RecordLabel& label, void* out) {
  bool first = true;
  for (size_t i = 0; i < ops.count; ++i) {
    const FieldReadOps& f = ops.fields[i];
    // After the array's end this is asked again for each remaining field and has to keep answering
    // false.
    if (WEXO_TRY(r.next_element(first))) {
      WEXO_TRY_VOID(f.read(r, member_at(ops, i, out)));
    } else if (f.presence == Presence::Defaulted) {
      f.make_default(member_at(ops, i, out));
    } else {
      // Here i equals the number of elements read. For three required fields and an array of one
      // element, the loop stops at i = 1 and reports length 1 against "with 3 elements".
      return decode_fail(invalid_length(i, label.with_length()));
    }
  }
  return {};
}

}  // namespace

Decoded<void> read_record(Reader& r, const FieldTable<FieldReadOps>& table, const RecordLabel& label, void* out) {
  Fields<FieldReadOps> ops(table);
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  // The body stops in front of the closing bracket, and the second function deals with it. For
  // arrays that is also where surplus elements are refused, since read_seq never looks past its
  // last field.
  if (c == '{') return in_container<void>(r, [&] { return read_map(r, ops, out); }, [&] { return r.end_map(); });
  if (c == '[') {
    return in_container<void>(r, [&] { return read_seq(r, ops, label, out); }, [&] { return r.end_seq(); });
  }
  return decode_fail(r.peek_invalid_type(label.expecting()));
}

Decoded<void> record_from_value(const Value& v, const FieldTable<FieldReadOps>& table, const RecordLabel& label,
                                void* out) {
  Fields<FieldReadOps> ops(table);
  if (const Object* o = v.as_object()) {
    Seen seen(ops.count);
    for (const auto& [key, member] : *o) {
      int idx = find_key(ops, key);
      // Members that no field accepts are ignored, as in the text form.
      if (idx < 0) continue;
      WEXO_TRY_VOID(see(ops, seen, static_cast<size_t>(idx)));
      WEXO_TRY_VOID(ops.fields[idx].from_value(member, member_at(ops, static_cast<size_t>(idx), out)));
    }
    return fill_absent(ops, seen, out);
  }
  if (const Array* a = v.as_array()) {
    for (size_t i = 0; i < ops.count; ++i) {
      const FieldReadOps& f = ops.fields[i];
      if (i < a->size()) {
        WEXO_TRY_VOID(f.from_value((*a)[i], member_at(ops, i, out)));
      } else if (f.presence == Presence::Defaulted) {
        f.make_default(member_at(ops, i, out));
      } else {
        return decode_fail(invalid_length(i, label.with_length()));
      }
    }
    // Surplus elements are checked last, so a bad element among the first ones is reported
    // instead. Two fields and three elements fail with length 3.
    if (a->size() > ops.count) return decode_fail(invalid_length(a->size(), "fewer elements in array"));
    return {};
  }
  return decode_fail(invalid_type(Unexpected::of(v), label.expecting()));
}

void write_record(Writer& w, const FieldTable<FieldWriteOps>& table, const void* record) {
  Fields<FieldWriteOps> ops(table);
  w.begin_object();
  for (size_t i = 0; i < ops.count; ++i) {
    const FieldWriteOps& f = ops.fields[i];
    const void* m = member_at(ops, i, record);
    // The test comes before the key is written, so a skipped field leaves neither key nor value.
    if (f.skipped && f.skipped(m)) continue;
    w.key(f.name);
    f.write(w, m);
  }
  w.end_object();
}

Value record_to_value(const FieldTable<FieldWriteOps>& table, const void* record) {
  Fields<FieldWriteOps> ops(table);
  Object o;
  for (size_t i = 0; i < ops.count; ++i) {
    const FieldWriteOps& f = ops.fields[i];
    const void* m = member_at(ops, i, record);
    // Uses the same skip test as write_record, so both forms hold the same fields.
    if (f.skipped && f.skipped(m)) continue;
    o.insert(std::string(f.name), f.to_value(m));
  }
  return Value(std::move(o));
}

void debug_record(DebugFormatter& fm, std::string_view name, const FieldTable<FieldDebugOps>& table,
                  const void* record) {
  Fields<FieldDebugOps> ops(table);
  auto d = fm.debug_struct(name);
  // No skip test applies here: fields that writing leaves out are still printed.
  for (size_t i = 0; i < ops.count; ++i) ops.fields[i].debug(d, ops.fields[i].name, member_at(ops, i, record));
  d.finish();
}

// ---- externally tagged enumerations ----

std::vector<std::string_view> all_names(const NameList& names) {
  // The result borrows its views from the declarations, which must outlive it.
  std::vector<std::string_view> out;
  for (size_t i = 0; i < names.count; ++i) {
    const Names& n = names[i];
    out.push_back(n.name);
    for (uint8_t a = 0; a < n.alias_count; ++a) out.push_back(n.aliases[a]);
  }
  return out;
}

// The index returned is the position among the declarations, not the alternative's index in the
// variant; callers translate it through alt_of_decl.
int find_variant(const NameList& names, std::string_view name) {
  for (size_t i = 0; i < names.count; ++i)
    if (names[i].matches(name)) return static_cast<int>(i);
  return -1;
}

Decoded<size_t> read_variant_name(Reader& r, const NameList& names) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c != '"') return decode_fail(r.peek_invalid_type("variant identifier"));
  // parse_string expects the opening quote to be consumed already.
  r.eat();
  std::string_view s = WEXO_TRY(r.parse_string());
  int idx = find_variant(names, s);
  // The position is attached here, just after the name, before the caller can move the reader on.
  if (idx < 0) return decode_fail(r.fix(unknown_variant(s, all_names(names))));
  return static_cast<size_t>(idx);
}

namespace {

constexpr std::string_view eof_text(EofBeforeTag e) {
  return e == EofBeforeTag::Object ? msg::kEofObject : msg::kEofValue;
}

}  // namespace

Decoded<TagOpened> open_tagged(Reader& r, const NameList& names, EofBeforeTag before_tag) {
  int c = r.skip_ws();
  // A bare name takes no level of the nesting budget, so close_tagged must not follow it.
  if (c == '"') return TagOpened{WEXO_TRY(read_variant_name(r, names)), true};
  if (c == '{') {
    // Takes a nesting level and eats the brace; close_tagged gives the level back once the data
    // has been read. If reading fails in between, the level stays taken until the reader is
    // rewound to a mark.
    WEXO_TRY_VOID(r.enter());
    // The tag is read as an object key: anything but a string there (an empty object aside,
    // which is refused as a missing value) is a key of the wrong type.
    int k = r.skip_ws();
    if (k < 0) return decode_fail(r.peek_error(eof_text(before_tag)));
    if (k != '"' && k != '}') return decode_fail(r.peek_error(msg::kKeyMustBeString));
    size_t idx = WEXO_TRY(read_variant_name(r, names));
    WEXO_TRY_VOID(r.object_colon());
    return TagOpened{idx, false};
  }
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  return decode_fail(r.peek_error(msg::kExpectedValue));
}

Decoded<void> close_tagged(Reader& r) {
  r.leave();
  int e = r.skip_ws();
  if (e == '}') {
    r.eat();
    return {};
  }
  if (e < 0) return decode_fail(r.error(msg::kEofObject));
  // A comma ends up here too, so an object with a second key, such as {"A":1,"B":2}, is refused.
  return decode_fail(r.error(msg::kExpectedValue));
}

Decoded<TagFound> open_tagged_value(const Value& v, const NameList& names) {
  if (const auto s = v.as_string()) {
    int idx = find_variant(names, *s);
    if (idx < 0) return decode_fail(unknown_variant(*s, all_names(names)));
    return TagFound{static_cast<size_t>(idx), nullptr};
  }
  if (const Object* o = v.as_object()) {
    if (o->size() != 1) return decode_fail(invalid_value(Unexpected::map(), "map with a single key"));
    const auto& [name, data] = o->at_index(0);
    int idx = find_variant(names, name);
    if (idx < 0) return decode_fail(unknown_variant(name, all_names(names)));
    // The pointer refers into v, which must outlive the result. {"A":null} gives a pointer to a
    // null Value, while the bare string "A" gives a null pointer, and callers rely on that
    // difference.
    return TagFound{static_cast<size_t>(idx), &data};
  }
  return decode_fail(invalid_type(Unexpected::of(v), "string or map"));
}

namespace {

// A unit variant's value, in the object form.
Decoded<void> read_unit_alt(const AltReadOps& alt, void* out) {
  if (!alt.emplace) return decode_fail(std::string("variant declared with the wrong kind"));
  alt.emplace(out, alt);
  return {};
}

Decoded<void> read_alt(Reader& r, const AltReadOps& alt, void* out) {
  if (alt.kind == VariantKind::Unit) {
    WEXO_TRY_VOID(r.read_unit());
    return read_unit_alt(alt, out);
  }
  // A table in alt.fields implies a default-constructible alternative, so emplace is set. It runs
  // before the record is read, because the fields are stored straight into the variant's own
  // storage.
  if (alt.fields) return read_record(r, *alt.fields, alt.label, alt.emplace(out, alt));
  if (alt.read_in_place) return alt.read_in_place(r, alt.emplace(out, alt));
  return alt.read(r, out);
}

Decoded<void> alt_from_value(const Value& data, const AltReadOps& alt, void* out) {
  if (alt.kind == VariantKind::Unit) {
    if (!data.is_null()) return decode_fail(invalid_type(Unexpected::of(data), "unit"));
    return read_unit_alt(alt, out);
  }
  if (alt.fields) {
    // Stricter than the text path: read_alt hands the data to read_record, which also takes an
    // array, while here only an object is accepted for these variants.
    if (!data.is_object()) return decode_fail(invalid_type(Unexpected::of(data), "struct variant"));
    return record_from_value(data, *alt.fields, alt.label, alt.emplace(out, alt));
  }
  if (alt.from_value_in_place) return alt.from_value_in_place(data, alt.emplace(out, alt));
  return alt.from_value(data, out);
}

}  // namespace

// Only a unit variant can be given by its name alone; the other kinds fail because their data is
// absent.
Decoded<void> read_bare(const AltReadOps& alt, void* out) {
  switch (alt.kind) {
    case VariantKind::Unit:
      if (!alt.emplace) return decode_fail(std::string("unit variant without a default value"));
      alt.emplace(out, alt);
      return {};
    case VariantKind::Newtype:
      return decode_fail(invalid_type(Unexpected::make(Unexpected::Kind::UnitVariant), "newtype variant"));
    case VariantKind::Struct:
      break;
  }
  return decode_fail(invalid_type(Unexpected::make(Unexpected::Kind::UnitVariant), "struct variant"));
}

Decoded<void> read_tagged(Reader& r, const TaggedOps& ops, void* out) {
  TagOpened t = WEXO_TRY(open_tagged(r, ops.names, ops.before_tag));
  // The name's index follows the declarations, while alts follows the variant's alternatives. If
  // two variants are declared in the reverse order of their types, alt_of_decl is {1, 0} and name
  // 0 selects alts[1].
  const AltReadOps& alt = ops.alts[ops.alt_of_decl[t.idx]];
  if (t.bare) return read_bare(alt, out);
  WEXO_TRY_VOID(read_alt(r, alt, out));
  return close_tagged(r);
}

Decoded<void> tagged_from_value(const Value& v, const TaggedOps& ops, void* out) {
  TagFound t = WEXO_TRY(open_tagged_value(v, ops.names));
  const AltReadOps& alt = ops.alts[ops.alt_of_decl[t.idx]];
  if (!t.data) return read_bare(alt, out);
  return alt_from_value(*t.data, alt, out);
}

// The entry must be that of the alternative v currently holds, since alt.get may fetch it without
// checking. The output is a form that open_tagged reads: "A" for a unit variant, {"A":data}
// otherwise.
void write_tagged(Writer& w, const AltWriteOps& alt, const void* v) {
  if (alt.kind == VariantKind::Unit) {
    w.string(alt.name);
    return;
  }
  w.begin_object();
  w.key(alt.name);
  const void* data = alt.get(v);
  if (alt.fields) {
    write_record(w, *alt.fields, data);
  } else {
    alt.write(w, data);
  }
  w.end_object();
}

Value tagged_to_value(const AltWriteOps& alt, const void* v) {
  if (alt.kind == VariantKind::Unit) return Value(alt.name);
  const void* data = alt.get(v);
  Object o;
  // Only one of fields and to_value is set for a variant with data, so fields has to be tested
  // before to_value is called.
  o.insert(std::string(alt.name), alt.fields ? record_to_value(*alt.fields, data) : alt.to_value(data));
  return Value(std::move(o));
}

void debug_tagged(DebugFormatter& f, const AltDebugOps& alt, const void* v) {
  switch (alt.kind) {
    case VariantKind::Unit:
      f.write(alt.name);
      return;
    case VariantKind::Newtype:
      // A payload type without debug text has no function here, and then nothing is printed, not
      // even the variant's name.
      if (alt.debug) {
        const void* data = alt.get(v);
        f.debug_tuple(alt.name).field_with([&](DebugFormatter& g) { alt.debug(g, data); }).finish();
      }
      return;
    case VariantKind::Struct:
      if (alt.fields) {
        // For these entries alt.name is the record's own name, so the output reads like the plain
        // record's.
        debug_record(f, alt.name, *alt.fields, alt.get(v));
      } else if (alt.debug) {
        alt.debug(f, alt.get(v));
      }
      return;
  }
}

}  // namespace detail

}  // namespace wexo::json

// Defines the operations that the header declares from the same list, so a type added there gets
// both. The macro opens its own namespaces and must therefore stand outside them, and a second
// expansion in the program would define the functions twice.
WEXO_JSON_COMMON_MEMBERS(WEXO_JSON_DEFINE_MEMBER);
