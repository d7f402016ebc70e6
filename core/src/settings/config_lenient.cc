// The codecs of the settings record's members that are read leniently: the enumerations, the
// link-file choice, the shell, the custom shells and the key bindings; and the records they hold.
#include "base/debug.h"
#include "base/log.h"
#include "base/unicode.h"
#include "json/footprint.h"
#include "settings/config.h"
#include "settings/config_dir.h"
#include "settings/lenient_codec_internal.h"

WEXO_LENIENT_ENUM_DEFINE(settings::RightPanelTab);
WEXO_LENIENT_ENUM_DEFINE(settings::DiffViewMode);
WEXO_LENIENT_ENUM_DEFINE(settings::DocumentLayout);
WEXO_LENIENT_ENUM_DEFINE(settings::WdStrategy);
WEXO_LENIENT_ENUM_DEFINE(settings::StartupMode);
WEXO_LENIENT_ENUM_DEFINE(settings::CursorStyle);
WEXO_LENIENT_ENUM_DEFINE(settings::PromptCursorStyle);
WEXO_LENIENT_ENUM_DEFINE(settings::NewTabPosition);
WEXO_LENIENT_ENUM_DEFINE(settings::TabBarPosition);
WEXO_LENIENT_ENUM_DEFINE(settings::WindowBackdrop);
WEXO_LENIENT_ENUM_DEFINE(settings::NotifyMode);
WEXO_LENIENT_ENUM_DEFINE(settings::UpdateChannel);
WEXO_LENIENT_ENUM_DEFINE(settings::MouseZoomModifier);
WEXO_LENIENT_ENUM_DEFINE(settings::ConfirmClose);
WEXO_LENIENT_ENUM_DEFINE(settings::BellMode);
WEXO_JSON_DEFINE(settings::WorkingDirectory);
WEXO_JSON_DEFINE(settings::ShellConfig);
WEXO_JSON_DEFINE(settings::CustomShell);

namespace wexo::json {

using settings::config_log;

// ---- link_file_open ----

Decoded<std::optional<settings::LinkFileOpen>> Codec<std::optional<settings::LinkFileOpen>>::read(Reader& r) {
  // Null gives the same unset state as an absent key, so `normalize` decides in both cases.
  if (WEXO_TRY(r.read_null())) return std::nullopt;
  return settings::read_lenient<settings::LinkFileOpen>(r);
}

Decoded<std::optional<settings::LinkFileOpen>> Codec<std::optional<settings::LinkFileOpen>>::from_value(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return settings::lenient_from_value<settings::LinkFileOpen>(v);
}

void Codec<std::optional<settings::LinkFileOpen>>::write(Writer& w, const std::optional<settings::LinkFileOpen>& v) {
  if (v)
    EnumCodec<settings::LinkFileOpen>::write(w, *v);
  else
    w.null();
}

// ---- shell ----

Decoded<std::optional<settings::ShellConfig>> Codec<std::optional<settings::ShellConfig>>::read(Reader& r) {
  // The whole value is read first, so a shell of the wrong shape is still consumed and can be
  // quoted in the warning. What fails here is the reading itself, not the content.
  Value v = WEXO_TRY(r.read_value());
  return from_value(v);
}

Decoded<std::optional<settings::ShellConfig>> Codec<std::optional<settings::ShellConfig>>::from_value(const Value& v) {
  if (v.is_null()) return std::nullopt;
  auto shell = Codec<settings::ShellConfig>::from_value(v);
  if (!shell) {
    config_log(log::Level::Warn, "ignoring invalid shell {}: {}; using the login shell", settings::compact_json(v),
               shell.error().message);
    return std::nullopt;
  }
  // A blank program means no choice was made and gives unset without a warning. The trim serves
  // the test alone: the program is returned with its spaces as written.
  if (unicode::trim(shell->program).empty()) return std::nullopt;
  return std::move(*shell);
}

void Codec<std::optional<settings::ShellConfig>>::write(Writer& w, const std::optional<settings::ShellConfig>& v) {
  if (v)
    Codec<settings::ShellConfig>::write(w, *v);
  else
    w.null();
}

// ---- custom shells ----

Decoded<std::vector<settings::CustomShell>> Codec<std::vector<settings::CustomShell>>::read(Reader& r) {
  Value v = WEXO_TRY(r.read_value());
  // The records that the value becomes are charged as the value was: the list before it is made,
  // the texts once they are.
  if (const Array* list = v.as_array()) WEXO_TRY_VOID(r.charge(detail::block(list->size() * sizeof(settings::CustomShell))));
  // `v` stays alive while the list is built from it, so the budget counts both.
  auto shells = WEXO_TRY(from_value(v));
  for (const settings::CustomShell& shell : shells) WEXO_TRY_VOID(r.charge(owned_bytes(shell)));
  return shells;
}

Decoded<std::vector<settings::CustomShell>> Codec<std::vector<settings::CustomShell>>::from_value(const Value& v) {
  std::vector<settings::CustomShell> out;
  const Array* list = v.as_array();
  if (list == nullptr) {
    settings::warn_invalid_value(v, invalid_type(Unexpected::of(v), "a sequence"));
    return out;
  }
  out.reserve(list->size());
  for (const Value& e : *list) {
    auto shell = Codec<settings::CustomShell>::from_value(e);
    if (!shell) {
      settings::warn_invalid_value(v, shell.error());
      // One bad entry drops the whole list, including the shells already converted: with three
      // entries and a bad second one the result is empty. Key bindings differ, since there a bad
      // entry costs only itself.
      return std::vector<settings::CustomShell>();
    }
    out.push_back(std::move(*shell));
  }
  return out;
}

void Codec<std::vector<settings::CustomShell>>::write(Writer& w, const std::vector<settings::CustomShell>& v) {
  w.begin_array();
  for (const auto& shell : v) Codec<settings::CustomShell>::write(w, shell);
  w.end_array();
}

// ---- key bindings ----

namespace {

constexpr std::string_view kNotAnOverride = "data did not match any variant of untagged enum KeybindingOverride";

// A string, even an empty one, becomes the single form, and an array of strings the list form. One
// element of another type rejects the whole entry, so `["ctrl+a", 3]` gives nothing rather than a
// shorter list.
std::optional<settings::KeybindingOverride> override_of(const Value& v) {
  if (const auto one = v.as_string()) return settings::KeybindingOverride(std::string(*one));
  const Array* list = v.as_array();
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> shortcuts;
  shortcuts.reserve(list->size());
  for (const Value& e : *list) {
    const std::optional<std::string_view> s = e.as_string();
    if (!s) return std::nullopt;
    shortcuts.emplace_back(*s);
  }
  return settings::KeybindingOverride(std::move(shortcuts));
}

void warn_bad_binding(std::string_view action, const Value& v) {
  config_log(log::Level::Warn,
             "ignoring keybinding for {}: {} is not a shortcut, a list of shortcuts, or \"\" to unbind ({})",
             debug_str(action), settings::compact_json(v), kNotAnOverride);
}

void warn_bad_table(const Value& v) {
  config_log(log::Level::Warn, "ignoring `keybindings` {}: expected an object of action name to shortcut",
             settings::compact_json(v));
}

}  // namespace

Decoded<settings::KeybindingOverride> Codec<settings::KeybindingOverride>::read(Reader& r) {
  Value v = WEXO_TRY(r.read_value());
  return from_value(v);
}

// Strict, unlike the table codecs below, which call `override_of` themselves so that they can drop
// one entry and go on.
Decoded<settings::KeybindingOverride> Codec<settings::KeybindingOverride>::from_value(const Value& v) {
  if (auto o = override_of(v)) return std::move(*o);
  return decode_fail(std::string(kNotAnOverride));
}

void Codec<settings::KeybindingOverride>::write(Writer& w, const settings::KeybindingOverride& v) {
  // A single shortcut and a list of one stay distinct, so each is written back in the form it was
  // read.
  if (const auto* one = std::get_if<std::string>(&v))
    w.string(*one);
  else
    Codec<std::vector<std::string>>::write(w, std::get<std::vector<std::string>>(v));
}

using Keybindings = TextMap<settings::KeybindingOverride>;

Decoded<Keybindings> Codec<Keybindings>::read(Reader& r) {
  if (r.skip_ws() != '{') {
    // The unusable value still has to be consumed, so that the reader stands after it when the
    // record goes on to its next key.
    Value v = WEXO_TRY(r.read_value());
    warn_bad_table(v);
    return Keybindings();
  }
  // Read entry by entry so that a plain shortcut needs no intermediate value. As in a generic
  // value, only an action's last entry counts: the unusable ones are reported once the table is
  // read, in the order in which their actions first appear.
  WEXO_TRY_VOID(r.enter());
  Keybindings out;
  TextMap<Value> rejected;                          // action to its unusable last entry
  std::vector<std::string> order;                   // every action, by first appearance
  bool first = true;
  std::string_view key;
  while (WEXO_TRY(r.next_key(first, key))) {
    // The entry in the table and in the order of actions, each with its key.
    WEXO_TRY_VOID(r.charge(detail::hash_node_cost(sizeof(Keybindings::value_type)) + sizeof(std::string) +
                           2 * detail::text_cost(key.size())));
    std::string action(key);
    WEXO_TRY_VOID(r.object_colon());
    // After each pass an action is in exactly one of `out` and `rejected`, so this test finds
    // repeats and `order` names each action once.
    if (!out.contains(action) && !rejected.contains(action)) order.push_back(action);
    if (r.skip_ws() == '"') {
      r.eat();
      std::string_view s = WEXO_TRY(r.parse_string());
      WEXO_TRY_VOID(r.charge(detail::text_cost(s.size())));
      // An earlier bad entry is forgotten once a good one follows: `{"copy": 1, "copy": "ctrl+c"}`
      // binds `copy` and warns of nothing. The erase must come before the insert, which moves
      // `action` away.
      rejected.erase(action);
      out.insert_or_assign(std::move(action), settings::KeybindingOverride(std::string(s)));
      continue;
    }
    Value v = WEXO_TRY(r.read_value());
    if (auto o = override_of(v)) {
      // Charges are not given back when a later entry replaces this one, so repeats of an action
      // add up against the budget.
      WEXO_TRY_VOID(r.charge(owned_bytes(*o)));
      rejected.erase(action);
      out.insert_or_assign(std::move(action), std::move(*o));
    } else {
      // The reverse case: `{"copy": "ctrl+c", "copy": 1}` leaves `copy` out of the table and gives
      // one warning. The value is kept so that the warning can quote it.
      out.erase(action);
      rejected.insert_or_assign(std::move(action), std::move(v));
    }
  }
  r.leave();
  WEXO_TRY_VOID(r.end_map());
  // Walks `order` because the map's own order is not that of the file. A table that fails to parse
  // has returned before this point, so its rejected entries are not reported.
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
  // A parsed object already holds just the last entry of each action, so bad ones can be reported
  // at once, with no list of rejected entries.
  for (const auto& [action, entry] : *table) {
    if (auto o = override_of(entry))
      out.insert_or_assign(std::string(action), std::move(*o));
    else
      warn_bad_binding(action, entry);
  }
  return out;
}

// Actions come out in the map's order, not that of the file read. Entries rejected on reading are
// not in the map, so saving drops them from the file.
void Codec<Keybindings>::write(Writer& w, const Keybindings& v) {
  w.begin_object();
  for (const auto& [action, o] : v) {
    w.key(action);
    Codec<settings::KeybindingOverride>::write(w, o);
  }
  w.end_object();
}

}  // namespace wexo::json
