// The hand-written codecs of the settings record: the values read leniently (the shell, the
// custom shells, the key bindings, the link-file choice) and the font features.
#include "base/debug.h"
#include "base/log.h"
#include "base/unicode.h"
#include "settings/config.h"
#include "settings/config_dir.h"

namespace wexo::json {

using core::kConfigLogTarget;

// ---- link_file_open ----

Decoded<std::optional<core::LinkFileOpen>> Codec<std::optional<core::LinkFileOpen>>::read(Reader& r) {
  if (WEXO_TRY(r.read_null())) return std::nullopt;
  return Lenient::read_or_none(r);
}

Decoded<std::optional<core::LinkFileOpen>> Codec<std::optional<core::LinkFileOpen>>::from_value(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return Lenient::checked(v);
}

void Codec<std::optional<core::LinkFileOpen>>::write(Writer& w, const std::optional<core::LinkFileOpen>& v) {
  if (v)
    Lenient::write(w, *v);
  else
    w.null();
}

// ---- shell ----

Decoded<std::optional<core::ShellConfig>> Codec<std::optional<core::ShellConfig>>::read(Reader& r) {
  Value v = WEXO_TRY(r.read_value());
  return from_value(v);
}

Decoded<std::optional<core::ShellConfig>> Codec<std::optional<core::ShellConfig>>::from_value(const Value& v) {
  if (v.is_null()) return std::nullopt;
  auto shell = Codec<core::ShellConfig>::from_value(v);
  if (!shell) {
    log::warn(kConfigLogTarget, "ignoring invalid shell {}: {}; using the login shell", core::compact_json(v),
              shell.error().message);
    return std::nullopt;
  }
  if (unicode::trim(shell->program).empty()) return std::nullopt;
  return std::move(*shell);
}

void Codec<std::optional<core::ShellConfig>>::write(Writer& w, const std::optional<core::ShellConfig>& v) {
  if (v)
    Codec<core::ShellConfig>::write(w, *v);
  else
    w.null();
}

// ---- custom shells ----

Decoded<std::vector<core::CustomShell>> Codec<std::vector<core::CustomShell>>::read(Reader& r) {
  Value v = WEXO_TRY(r.read_value());
  return from_value(v);
}

Decoded<std::vector<core::CustomShell>> Codec<std::vector<core::CustomShell>>::from_value(const Value& v) {
  std::vector<core::CustomShell> out;
  const Array* list = v.as_array();
  if (list == nullptr) {
    core::warn_invalid_value(v, invalid_type(Unexpected::of(v), "a sequence"));
    return out;
  }
  out.reserve(list->size());
  for (const Value& e : *list) {
    auto shell = Codec<core::CustomShell>::from_value(e);
    if (!shell) {
      core::warn_invalid_value(v, shell.error());
      return std::vector<core::CustomShell>();
    }
    out.push_back(std::move(*shell));
  }
  return out;
}

void Codec<std::vector<core::CustomShell>>::write(Writer& w, const std::vector<core::CustomShell>& v) {
  w.begin_array();
  for (const auto& shell : v) Codec<core::CustomShell>::write(w, shell);
  w.end_array();
}

// ---- key bindings ----

namespace {

constexpr std::string_view kNotAnOverride = "data did not match any variant of untagged enum KeybindingOverride";

std::optional<core::KeybindingOverride> override_of(const Value& v) {
  if (const std::string* one = v.as_string()) return core::KeybindingOverride(*one);
  const Array* list = v.as_array();
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> shortcuts;
  shortcuts.reserve(list->size());
  for (const Value& e : *list) {
    const std::string* s = e.as_string();
    if (s == nullptr) return std::nullopt;
    shortcuts.push_back(*s);
  }
  return core::KeybindingOverride(std::move(shortcuts));
}

void warn_bad_binding(std::string_view action, const Value& v) {
  log::warn(kConfigLogTarget, "ignoring keybinding for {}: {} is not a shortcut, a list of shortcuts, or \"\" to unbind ({})",
            rust_debug_str(action), core::compact_json(v), kNotAnOverride);
}

void warn_bad_table(const Value& v) {
  log::warn(kConfigLogTarget, "ignoring `keybindings` {}: expected an object of action name to shortcut",
            core::compact_json(v));
}

}  // namespace

Decoded<core::KeybindingOverride> Codec<core::KeybindingOverride>::read(Reader& r) {
  Value v = WEXO_TRY(r.read_value());
  return from_value(v);
}

Decoded<core::KeybindingOverride> Codec<core::KeybindingOverride>::from_value(const Value& v) {
  if (auto o = override_of(v)) return std::move(*o);
  return decode_fail(std::string(kNotAnOverride));
}

void Codec<core::KeybindingOverride>::write(Writer& w, const core::KeybindingOverride& v) {
  if (const auto* one = std::get_if<std::string>(&v))
    w.string(*one);
  else
    Codec<std::vector<std::string>>::write(w, std::get<std::vector<std::string>>(v));
}

using Keybindings = std::unordered_map<std::string, core::KeybindingOverride>;

Decoded<Keybindings> Codec<Keybindings>::read(Reader& r) {
  if (r.skip_ws() != '{') {
    Value v = WEXO_TRY(r.read_value());
    warn_bad_table(v);
    return Keybindings();
  }
  // Read entry by entry so that a plain shortcut needs no intermediate value. As in a generic
  // value, only an action's last entry counts: the unusable ones are reported once the table is
  // read, in the order in which their actions first appear.
  WEXO_TRY_VOID(r.enter());
  Keybindings out;
  std::unordered_map<std::string, Value> rejected;  // action to its unusable last entry
  std::vector<std::string> order;                   // every action, by first appearance
  bool first = true;
  std::string_view key;
  while (WEXO_TRY(r.next_key(first, key))) {
    std::string action(key);
    WEXO_TRY_VOID(r.object_colon());
    if (!out.contains(action) && !rejected.contains(action)) order.push_back(action);
    if (r.skip_ws() == '"') {
      r.eat();
      std::string_view s = WEXO_TRY(r.parse_string());
      rejected.erase(action);
      out.insert_or_assign(std::move(action), core::KeybindingOverride(std::string(s)));
      continue;
    }
    Value v = WEXO_TRY(r.read_value());
    if (auto o = override_of(v)) {
      rejected.erase(action);
      out.insert_or_assign(std::move(action), std::move(*o));
    } else {
      out.erase(action);
      rejected.insert_or_assign(std::move(action), std::move(v));
    }
  }
  r.leave();
  WEXO_TRY_VOID(r.end_map());
  if (!rejected.empty())
    for (const auto& action : order)
      if (auto it = rejected.find(action); it != rejected.end()) warn_bad_binding(action, it->second);
  return out;
}

Decoded<Keybindings> Codec<Keybindings>::from_value(const Value& v) {
  Keybindings out;
  const Object* table = v.as_object();
  if (table == nullptr) {
    warn_bad_table(v);
    return out;
  }
  for (const auto& [action, entry] : *table) {
    if (auto o = override_of(entry))
      out.insert_or_assign(action, std::move(*o));
    else
      warn_bad_binding(action, entry);
  }
  return out;
}

void Codec<Keybindings>::write(Writer& w, const Keybindings& v) {
  w.begin_object();
  for (const auto& [action, o] : v) {
    w.key(action);
    Codec<core::KeybindingOverride>::write(w, o);
  }
  w.end_object();
}

// ---- font features ----

namespace {

bool valid_tag(std::string_view tag) {
  if (tag.size() != 4) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

constexpr std::string_view kNotAFeatureValue = "data did not match any variant of untagged enum FeatureValue";

// Appends one feature unless its tag or value is unusable (logged). The value is null, a
// boolean or a number.
void add_feature(std::vector<core::FontFeature>& list, std::string_view tag, const Value& value) {
  if (!valid_tag(tag)) {
    log::error(kConfigLogTarget, "Incorrect font feature tag: {}", tag);
    return;
  }
  if (const bool* b = value.as_bool()) {
    list.push_back({std::string(tag), *b ? 1u : 0u});
  } else if (const Number* n = value.as_number()) {
    // Integers above 32 bits keep their low 32 bits.
    if (n->is_u64()) {
      list.push_back({std::string(tag), static_cast<uint32_t>(n->raw_u64())});
    } else {
      std::string text;
      Writer(text).number(*n);
      log::error(kConfigLogTarget, "Incorrect font feature value {} for feature tag {}", text, tag);
    }
  }
}

bool feature_value(const Value& v) { return v.is_null() || v.is_bool() || v.is_number(); }

}  // namespace

// Read member by member: a repeated tag is appended again.
Decoded<core::FontFeatures> Codec<core::FontFeatures>::read(Reader& r) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c != '{') return decode_fail(r.peek_invalid_type("a map of font features"));
  return detail::in_container<core::FontFeatures>(
      r,
      [&]() -> Decoded<core::FontFeatures> {
        std::vector<core::FontFeature> list;
        bool first = true;
        std::string_view key;
        while (WEXO_TRY(r.next_key(first, key))) {
          std::string tag(key);
          WEXO_TRY_VOID(r.object_colon());
          Value value = WEXO_TRY(r.read_value());
          if (!feature_value(value)) return decode_fail(std::string(kNotAFeatureValue));
          add_feature(list, tag, value);
        }
        return core::FontFeatures(std::move(list));
      },
      [&] { return r.end_map(); });
}

Decoded<core::FontFeatures> Codec<core::FontFeatures>::from_value(const Value& v) {
  const Object* features = v.as_object();
  if (features == nullptr) return decode_fail(invalid_type(Unexpected::of(v), "a map of font features"));
  std::vector<core::FontFeature> list;
  for (const auto& [tag, value] : *features) {
    if (!feature_value(value)) return decode_fail(std::string(kNotAFeatureValue));
    add_feature(list, tag, value);
  }
  return core::FontFeatures(std::move(list));
}

void Codec<core::FontFeatures>::write(Writer& w, const core::FontFeatures& v) {
  w.begin_object();
  for (const auto& f : v.list()) {
    w.key(f.tag);
    w.u64(f.value);
  }
  w.end_object();
}

// ---- set of texts ----

Decoded<std::set<std::string>> Codec<std::set<std::string>>::read(Reader& r) {
  auto list = WEXO_TRY(Codec<std::vector<std::string>>::read(r));
  return std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

Decoded<std::set<std::string>> Codec<std::set<std::string>>::from_value(const Value& v) {
  auto list = WEXO_TRY(Codec<std::vector<std::string>>::from_value(v));
  return std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

void Codec<std::set<std::string>>::write(Writer& w, const std::set<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

}  // namespace wexo::json

namespace wexo::core {

Result<Config> decode_config(std::string_view text) { return json::from_str<Config>(text); }

}  // namespace wexo::core
