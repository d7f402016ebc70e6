// The codecs of the settings record's members that have a form of their own: the font features,
// the list of texts kept as a set, the maps, and the saved hosts that older settings files carry.
#include "base/log.h"
#include "json/codec.h"
#include "settings/config.h"
#include "settings/config_dir.h"

namespace wexo::json {

using settings::config_log;

// ---- font features ----

namespace {

// Counts bytes and takes ASCII letters and digits only: "calt" and "ss01" pass, while "ss-1",
// "liga1" and a tag with an accented letter fail.
bool valid_tag(std::string_view tag) {
  if (tag.size() != 4) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Shared by read and from_value, so both report an unusable value in the same words.
constexpr std::string_view kNotAFeatureValue = "data did not match any variant of untagged enum FeatureValue";

// Appends one feature unless its tag or value is unusable (logged). The value is null, a
// boolean or a number.
void add_feature(std::vector<settings::FontFeature>& list, std::string_view tag, const Value& value) {
  // A bad tag costs only its own feature: nothing is appended, and the callers go on with the next
  // member.
  if (!valid_tag(tag)) {
    config_log(log::Level::Error, "Incorrect font feature tag: {}", tag);
    return;
  }
  // True is stored as 1 and false as 0. Null matches neither branch, so it adds nothing and logs
  // nothing.
  if (const bool* b = value.as_bool()) {
    list.push_back({std::string(tag), *b ? 1u : 0u});
  } else if (const Number* n = value.as_number()) {
    // Integers above 32 bits keep their low 32 bits.
    if (n->is_u64()) {
      // The cast wraps modulo 2^32: 4294967297 is stored as 1.
      list.push_back({std::string(tag), static_cast<uint32_t>(n->raw_u64())});
    } else {
      // Numbers such as -1 or 1.5 land here: they are logged as JSON text and the feature is left
      // out.
      std::string text;
      Writer(text).number(*n);
      config_log(log::Level::Error, "Incorrect font feature value {} for feature tag {}", text, tag);
    }
  }
}

// Decides which mistakes fail the whole map. A string, array or object as a value makes both
// readers return an error, unlike a bad tag or a negative number, which add_feature merely drops.
bool feature_value(const Value& v) { return v.is_null() || v.is_bool() || v.is_number(); }

}  // namespace

// Read member by member: a repeated tag is appended again.
Decoded<settings::FontFeatures> Codec<settings::FontFeatures>::read(Reader& r) {
  int c = r.skip_ws();
  if (c < 0) return decode_fail(r.peek_error(msg::kEofValue));
  if (c != '{') return decode_fail(r.peek_invalid_type("a map of font features"));
  return detail::in_container<settings::FontFeatures>(
      r,
      [&]() -> Decoded<settings::FontFeatures> {
        std::vector<settings::FontFeature> list;
        bool first = true;
        std::string_view key;
        while (WEXO_TRY(r.next_key(first, key))) {
          // The key's cost is charged before its copy is made, so a refused charge ends the read
          // without that allocation.
          WEXO_TRY_VOID(r.charge(detail::text_cost(key.size())));
          // A vector grows only when size has reached capacity, so growth is charged just then.
          // The first member is such a case, as both are 0.
          if (list.size() == list.capacity())
            WEXO_TRY_VOID(r.charge(detail::growth_cost(list.capacity(), sizeof(settings::FontFeature))));
          // The key is only a view, so the tag is copied before the reader moves on to the colon
          // and the value.
          std::string tag(key);
          WEXO_TRY_VOID(r.object_colon());
          Value value = WEXO_TRY(r.read_value());
          // Tested before add_feature, which handles only null, booleans and numbers and would let
          // a string pass without a word.
          if (!feature_value(value)) return decode_fail(std::string(kNotAFeatureValue));
          add_feature(list, tag, value);
        }
        return settings::FontFeatures(std::move(list));
      },
      [&] { return r.end_map(); });
}

// Applies the same checks as read to a value already built in memory. There is no reader here,
// hence no charges.
Decoded<settings::FontFeatures> Codec<settings::FontFeatures>::from_value(const Value& v) {
  const Object* features = v.as_object();
  if (features == nullptr) return decode_fail(invalid_type(Unexpected::of(v), "a map of font features"));
  std::vector<settings::FontFeature> list;
  for (const auto& [tag, value] : *features) {
    if (!feature_value(value)) return decode_fail(std::string(kNotAFeatureValue));
    add_feature(list, tag, value);
  }
  return settings::FontFeatures(std::move(list));
}

// Values go out as numbers whatever form they were read from: a feature given as true is written
// back as 1.
void Codec<settings::FontFeatures>::write(Writer& w, const settings::FontFeatures& v) {
  w.begin_object();
  for (const auto& f : v.list()) {
    w.key(f.tag);
    w.u64(f.value);
  }
  w.end_object();
}

// ---- set of texts ----

Decoded<std::set<std::string>> Codec<std::set<std::string>>::read(Reader& r) {
  // Going through the list codec gives the set the same input form and errors as a plain list of
  // texts. Repeats then collapse and order is lost: ["b","a","b"] becomes a, b.
  auto list = WEXO_TRY(Codec<std::vector<std::string>>::read(r));
  // Charged before the set is built, by the list's length. Repeated texts are counted too, so the
  // charge covers at least the nodes that the set needs.
  WEXO_TRY_VOID(r.charge(list.size() * detail::map_node_cost(sizeof(std::string))));
  return std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

Decoded<std::set<std::string>> Codec<std::set<std::string>>::from_value(const Value& v) {
  auto list = WEXO_TRY(Codec<std::vector<std::string>>::from_value(v));
  return std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

// The set iterates in sorted order, so equal sets give the same text whatever order the file had.
void Codec<std::set<std::string>>::write(Writer& w, const std::set<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

// ---- maps and the saved hosts ----

using TextToText = TextMap<std::string>;
using TextMapCodec = detail::MapCodec<TextToText, std::string>;

// Both text-keyed maps forward to one shared map codec and differ only in the type of their
// values.
Decoded<TextToText> Codec<TextToText>::read(Reader& r) { return TextMapCodec::read(r); }
Decoded<TextToText> Codec<TextToText>::from_value(const Value& v) { return TextMapCodec::from_value(v); }
void Codec<TextToText>::write(Writer& w, const TextToText& m) { TextMapCodec::write(w, m); }
Value Codec<TextToText>::to_value(const TextToText& m) { return TextMapCodec::to_value(m); }

using TextUsageCodec = detail::MapCodec<settings::TextUsageMap, settings::ProfileUsage>;

Decoded<settings::TextUsageMap> Codec<settings::TextUsageMap>::read(Reader& r) { return TextUsageCodec::read(r); }
Decoded<settings::TextUsageMap> Codec<settings::TextUsageMap>::from_value(const Value& v) {
  return TextUsageCodec::from_value(v);
}
void Codec<settings::TextUsageMap>::write(Writer& w, const settings::TextUsageMap& m) { TextUsageCodec::write(w, m); }
Value Codec<settings::TextUsageMap>::to_value(const settings::TextUsageMap& m) { return TextUsageCodec::to_value(m); }

// Null, or the value itself: the held value is the holder, and an empty one is its default.
template <class T>
struct detail::Holder<settings::NullAsDefault<T>> {
  using Type = T;
  // Wrapping moves the value into the wrapper itself, so no extra cost is declared for the holder.
  static constexpr std::size_t kCost = 0;
  static settings::NullAsDefault<T> make(T v) { return settings::NullAsDefault<T>(std::move(v)); }
};

using Profiles = settings::NullAsDefault<std::vector<settings::SshProfile>>;
using ProfileUsages = settings::NullAsDefault<settings::UuidUsageMap>;

// Written as the value, never as null.
Decoded<Profiles> Codec<Profiles>::read(Reader& r) { return detail::NullOrCodec<Profiles>::read(r); }
Decoded<Profiles> Codec<Profiles>::from_value(const Value& v) { return detail::NullOrCodec<Profiles>::from_value(v); }
void Codec<Profiles>::write(Writer& w, const Profiles& v) { Codec<std::vector<settings::SshProfile>>::write(w, v); }

Decoded<ProfileUsages> Codec<ProfileUsages>::read(Reader& r) { return detail::NullOrCodec<ProfileUsages>::read(r); }
Decoded<ProfileUsages> Codec<ProfileUsages>::from_value(const Value& v) {
  return detail::NullOrCodec<ProfileUsages>::from_value(v);
}
// A null that was read as the empty map goes back out as {}.
void Codec<ProfileUsages>::write(Writer& w, const ProfileUsages& v) { Codec<settings::UuidUsageMap>::write(w, v); }

}  // namespace wexo::json
