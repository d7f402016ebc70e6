/*
 * Supplies the default values that the settings record's member initializers call, and brings a
 * decoded record into its permitted ranges. `normalize` edits the record in place: numbers are
 * clamped, blank optional texts become unset, and choices left open are settled. It reports
 * nothing to the caller, so a corrected value looks like a configured one.
 */
#include "settings/config.h"

#include <algorithm>
#include <cmath>

#include "base/unicode.h"

namespace wexo::settings {

std::string default_prefix() { return "ctrl-b"; }
std::string default_preset() { return "default"; }
std::string default_gui_language() { return "en"; }

std::vector<std::string> default_font_fallbacks() {
  return {"Maple Mono NF CN", "DejaVu Sans Mono", "Noto Sans CJK SC", "Noto Color Emoji"};
}

std::string default_word_separators() { return ",\u2502`|:\"' ()[]{}<>\t"; }

Config::Config() = default;
Config::Config(const Config&) = default;
Config::Config(Config&&) noexcept = default;
Config& Config::operator=(const Config&) = default;
Config& Config::operator=(Config&&) noexcept = default;
Config::~Config() = default;
bool Config::operator==(const Config&) const = default;

const Config& default_config() {
  // Built on the first call, which the language makes safe across threads; later calls return the
  // same object.
  static const Config defaults;
  return defaults;
}

namespace {

// A usable size is a finite number above zero; anything else takes the key's default.
float repair(float value, float fallback, float lo, float hi) {
  // Infinity takes the default too, not the upper limit. For font size, 0 gives 15, while 2 is
  // usable and is only raised to 4.
  if (!std::isfinite(value) || !(value > 0.0f)) value = fallback;
  return std::clamp(value, lo, hi);
}

// Present but blank text counts as absent.
void drop_blank(std::optional<std::string>& text) {
  if (text && unicode::trim(*text).empty()) text.reset();
}

}  // namespace

void normalize(Config& c) {
  // The fallbacks repeat the member initializers in config.h, so change both together.
  c.font_size = repair(c.font_size, 15.0f, 4.0f, 256.0f);
  c.line_height = repair(c.line_height, 1.4f, 0.5f, 4.0f);
  c.ui_font_size = repair(c.ui_font_size, 16.0f, 12.0f, 24.0f);
  drop_blank(c.ui_font_family);
  c.scrollback_limit = std::clamp<size_t>(c.scrollback_limit, 100, 100000);
  c.mouse_scroll_multiplier = repair(c.mouse_scroll_multiplier, 1.0f, 0.1f, 10.0f);
  c.notify_threshold_secs = std::clamp<uint64_t>(c.notify_threshold_secs, 1, 3600);
  if (c.window_opacity) {
    // Clamping NaN would return NaN, so non-finite opacity becomes unset.
    if (std::isfinite(*c.window_opacity))
      c.window_opacity = std::clamp(*c.window_opacity, 0.2f, 1.0f);
    else
      c.window_opacity.reset();
  }
  c.sidebar_width = repair(c.sidebar_width, 260.0f, 100.0f, 2000.0f);
  c.right_panel_width = repair(c.right_panel_width, 280.0f, 100.0f, 2000.0f);
  c.document_ratio = repair(c.document_ratio, 0.5f, 0.2f, 0.8f);
  drop_blank(c.link_file_command);
  // Needs the blank command dropped first; otherwise a command of spaces would select Command.
  if (!c.link_file_open) c.link_file_open = c.link_file_command ? LinkFileOpen::Command : LinkFileOpen::Internal;
  if (c.http_proxy) {
    std::string trimmed(unicode::trim(*c.http_proxy));
    if (trimmed.empty())
      c.http_proxy.reset();
    else
      c.http_proxy = std::move(trimmed);
  }
  static constexpr std::string_view kLanguages[] = {"en", "zh-CN", "ja-JP", "ru-RU"};
  // The match is exact and case-sensitive: "zh-cn" becomes "en".
  if (std::find(std::begin(kLanguages), std::end(kLanguages), c.gui_language) == std::end(kLanguages))
    c.gui_language = default_gui_language();
}

}  // namespace wexo::settings
