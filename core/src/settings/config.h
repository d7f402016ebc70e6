// The settings record of "config.json": 96 keys in declaration order, each with a default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "json/declare.h"
#include "json/ordered_map.h"
#include "json/schema.h"
#include "json/value.h"
#include "settings/lenient.h"
#include "settings/servers.h"
#include "settings/ssh_profile.h"

namespace wexo::settings {

enum class RightPanelTab : uint8_t { Info, Changes, Files, Search, Github };
enum class LinkFileOpen : uint8_t { Internal, System, Command };
enum class DiffViewMode : uint8_t { Split, Unified };
enum class DocumentLayout : uint8_t { Dock, Fill };
enum class WdStrategy : uint8_t { Inherit, Home, Custom };
enum class StartupMode : uint8_t { Normal, Maximized, Fullscreen };
enum class CursorStyle : uint8_t { Block, Bar, Underline };
enum class PromptCursorStyle : uint8_t { Follow, Block, Bar, Underline };
enum class NewTabPosition : uint8_t { AfterCurrent, End };
enum class TabBarPosition : uint8_t { Top, Left };
enum class WindowBackdrop : uint8_t { Auto, Blur, Mica, MicaAlt, Acrylic, Off };
enum class NotifyMode : uint8_t { Never, Unfocused, Always };
enum class UpdateChannel : uint8_t { Stable, Nightly };
enum class MouseZoomModifier : uint8_t { Platform, Ctrl, Alt, None };
enum class ConfirmClose : uint8_t { Never, WhenBusy, Always };
enum class BellMode : uint8_t { None, Visual, Audible, Both };

struct WorkingDirectory {
  WdStrategy strategy = WdStrategy::Inherit;
  std::string path;

  bool operator==(const WorkingDirectory&) const = default;
};

// The configured shell; an absent one means the login shell.
struct ShellConfig {
  std::string program;
  std::vector<std::string> args;

  bool operator==(const ShellConfig&) const = default;
};

struct CustomShell {
  std::string label;
  std::string program;
  std::vector<std::string> args;

  bool operator==(const CustomShell&) const = default;
};

// One shortcut ("" removes the action's binding) or several.
using KeybindingOverride = std::variant<std::string, std::vector<std::string>>;

struct FontFeature {
  std::string tag;  // exactly four ASCII letters or digits
  uint32_t value = 0;

  bool operator==(const FontFeature&) const = default;
};

// The font-feature list, shared read-only once built.
class FontFeatures {
 public:
  FontFeatures() : list_(std::make_shared<const std::vector<FontFeature>>()) {}
  explicit FontFeatures(std::vector<FontFeature> list)
      : list_(std::make_shared<const std::vector<FontFeature>>(std::move(list))) {}
  const std::vector<FontFeature>& list() const { return *list_; }
  friend bool operator==(const FontFeatures& a, const FontFeatures& b) { return a.list() == b.list(); }

 private:
  std::shared_ptr<const std::vector<FontFeature>> list_;
};

std::string default_prefix();
std::string default_preset();
std::string default_gui_language();
std::vector<std::string> default_font_fallbacks();
std::string default_word_separators();

// A value that the settings file may also give as null, meaning its default. The saved hosts
// that older settings files carry are read this way, so that a null there costs nothing.
template <class T>
struct NullAsDefault : T {
  using T::T;
  NullAsDefault() = default;
  NullAsDefault(T value) : T(std::move(value)) {}
};

enum class LoadOutcome : uint8_t { Loaded, Missing, Corrupt, Unreadable };

struct Config {
  std::string font_family = "Hack";
  std::vector<std::string> font_fallbacks = default_font_fallbacks();
  std::optional<std::string> font_family_bold;
  std::optional<std::string> font_family_italic;
  std::optional<FontFeatures> font_features;
  bool font_thicken = true;
  float font_size = 15.0f;
  float line_height = 1.4f;
  float ui_font_size = 16.0f;
  std::optional<std::string> ui_font_family;
  std::string theme = "light";
  std::string theme_preset = "light";
  bool theme_follow_system = false;
  std::string theme_preset_light = "light";
  std::string theme_preset_dark = "dark";
  bool theme_legible_palette = true;
  std::optional<float> window_opacity;
  std::optional<bool> window_blur;
  WindowBackdrop window_backdrop = WindowBackdrop::Auto;
  bool dim_inactive_panes = true;
  bool auto_hide_titlebar_buttons = false;
  TextMap<KeybindingOverride> keybindings;
  std::string keybinding_preset = default_preset();
  std::string prefix = default_prefix();
  std::optional<ShellConfig> shell;
  std::vector<CustomShell> custom_shells;
  bool link_url = true;
  std::optional<LinkFileOpen> link_file_open = LinkFileOpen::Internal;
  std::optional<std::string> link_file_command;
  bool ssh_loopback_forward = true;
  bool cursor_blink = true;
  size_t scrollback_limit = 10000;
  NewTabPosition new_tab_position = NewTabPosition::AfterCurrent;
  TabBarPosition tab_bar_position = TabBarPosition::Left;
  float sidebar_width = 260.0f;
  bool sidebar_collapsed = false;
  bool right_panel_visible = false;
  float right_panel_width = 280.0f;
  RightPanelTab right_panel_tab = RightPanelTab::Info;
  DiffViewMode diff_view = DiffViewMode::Split;
  DocumentLayout document_layout = DocumentLayout::Dock;
  float document_ratio = 0.5f;
  bool scm_graph_expanded = false;
  bool scm_changes_tree = false;
  bool editor_soft_wrap = false;
  bool editor_markdown_preview = false;
  bool editor_lsp = true;
  bool editor_git_gutter = true;
  bool sidebar_auto_grouping = true;
  NotifyMode notify_on_command_finish = NotifyMode::Unfocused;
  bool check_for_updates = true;
  UpdateChannel update_channel = UpdateChannel::Stable;
  bool auto_download_updates = true;
  bool mobile_access = false;
  bool install_cli_on_path = true;
  std::string gui_language = default_gui_language();
  uint64_t notify_threshold_secs = 10;
  bool restore_session = true;
  ConfirmClose confirm_close = ConfirmClose::WhenBusy;
  bool show_tray_icon = true;
  BellMode bell = BellMode::Visual;
  bool prompt_editor = true;
  bool tab_completion = true;
  bool history_search = true;
  CursorStyle cursor_style = CursorStyle::Block;
  PromptCursorStyle prompt_cursor_style = PromptCursorStyle::Follow;
  bool macos_option_as_alt = false;
  bool mouse_hide_while_typing = true;
  bool focus_follows_mouse = false;
  float mouse_scroll_multiplier = 1.0f;
  bool smooth_scroll = true;
  bool mouse_reporting = true;
  MouseZoomModifier mouse_zoom_modifier = MouseZoomModifier::None;
  bool clipboard_trim_trailing_spaces = false;
  bool copy_join_wrapped = false;
  bool copy_on_select = false;
  std::optional<std::string> http_proxy;
  bool smart_select = true;
  std::string word_separators = default_word_separators();
  StartupMode startup_mode = StartupMode::Normal;
  bool remember_window_size = true;
  WorkingDirectory working_directory;
  TextMap<std::string> env;
  NullAsDefault<std::vector<SshProfile>> ssh_profiles;
  bool verify_host_keys = true;
  bool ssh_warn_on_close = false;
  NullAsDefault<UuidUsageMap> ssh_profile_frecency;
  TextUsageMap shell_frecency;
  TextUsageMap command_frecency;
  TextMap<std::string> agent_commands;
  // Agent name to command line, in the file's order: where several keys name one agent, the
  // first decides, so one settings file always starts one program.
  json::OrderedMap<std::string> agent_launch;
  TextUsageMap agent_frecency;
  TextMap<std::string> worktree_setup_trust;
  std::set<std::string> hidden_agent_sessions;
  bool restore_agent_sessions = true;
  bool per_pane_history = false;

  // Never read from or written to a file: the settings file, or the saved-hosts file, exists but
  // could not be read or decoded in this load, so it must not be overwritten.
  bool config_writes_suppressed = false;
  bool servers_writes_suppressed = false;

  // Out of line (config.cc): made inline, copying, comparing and destroying the 96 members would
  // cost every file that does so seconds of compilation.
  Config();
  Config(const Config&);
  Config(Config&&) noexcept;
  Config& operator=(const Config&);
  Config& operator=(Config&&) noexcept;
  ~Config();
  bool operator==(const Config&) const;

  // Reads "config.json" and "servers.json" from the configuration directory. Never fails: every
  // problem is logged and costs only what it touches.
  static std::pair<Config, LoadOutcome> load_with_outcome();

  // Writes `ssh_profiles` and `ssh_profile_frecency` to `path` as the saved-hosts file, unless the
  // file there already holds exactly these values.
  Result<void> write_servers(const std::filesystem::path& path) const;
};

// Every key at its default (`link_file_open` "internal"); what absent keys take.
const Config& default_config();

// Decodes the text of "config.json" (without a byte-order mark): an object key by key, an array
// as the fields in declaration order. `link_file_open` stays unset when the file does not give
// it a valid value.
Result<Config> decode_config(std::string_view text);

// Repairs out-of-range values after a successful decode.
void normalize(Config& config);

}  // namespace wexo::settings

namespace wexo::json {

// Every enumerated setting but `link_file_open` is read leniently: an invalid value becomes the
// fallback given with its declaration below.
template <>
inline constexpr auto schema<settings::RightPanelTab> = enumeration<settings::RightPanelTab>(
    "RightPanelTab", choice(settings::RightPanelTab::Info, "info", "Info"),
    choice(settings::RightPanelTab::Changes, "changes", "Changes").alias("git").alias("scm"),
    choice(settings::RightPanelTab::Files, "files", "Files"),
    choice(settings::RightPanelTab::Search, "search", "Search"),
    choice(settings::RightPanelTab::Github, "github", "Github"));
template <>
inline constexpr auto schema<settings::LinkFileOpen> = enumeration<settings::LinkFileOpen>(
    "LinkFileOpen", choice(settings::LinkFileOpen::Internal, "internal", "Internal"),
    choice(settings::LinkFileOpen::System, "system", "System"),
    choice(settings::LinkFileOpen::Command, "command", "Command"));
// null and invalid values leave the choice unset (invalid ones with a warning).
template <>
struct Codec<std::optional<settings::LinkFileOpen>> {
  static Decoded<std::optional<settings::LinkFileOpen>> read(Reader& r);
  static Decoded<std::optional<settings::LinkFileOpen>> from_value(const Value& v);
  static void write(Writer& w, const std::optional<settings::LinkFileOpen>& v);
};
template <>
inline constexpr auto schema<settings::DiffViewMode> = enumeration<settings::DiffViewMode>(
    "DiffViewMode", choice(settings::DiffViewMode::Split, "split", "Split"),
    choice(settings::DiffViewMode::Unified, "unified", "Unified"));
template <>
inline constexpr auto schema<settings::DocumentLayout> = enumeration<settings::DocumentLayout>(
    "DocumentLayout", choice(settings::DocumentLayout::Dock, "dock", "Dock"),
    choice(settings::DocumentLayout::Fill, "fill", "Fill"));
template <>
inline constexpr auto schema<settings::WdStrategy> = enumeration<settings::WdStrategy>(
    "WdStrategy", choice(settings::WdStrategy::Inherit, "inherit", "Inherit"),
    choice(settings::WdStrategy::Home, "home", "Home"),
    choice(settings::WdStrategy::Custom, "custom", "Custom"));
template <>
inline constexpr auto schema<settings::StartupMode> = enumeration<settings::StartupMode>(
    "StartupMode", choice(settings::StartupMode::Normal, "normal", "Normal"),
    choice(settings::StartupMode::Maximized, "maximized", "Maximized"),
    choice(settings::StartupMode::Fullscreen, "fullscreen", "Fullscreen"));
template <>
inline constexpr auto schema<settings::CursorStyle> = enumeration<settings::CursorStyle>(
    "CursorStyle", choice(settings::CursorStyle::Block, "block", "Block"),
    choice(settings::CursorStyle::Bar, "bar", "Bar"),
    choice(settings::CursorStyle::Underline, "underline", "Underline"));
template <>
inline constexpr auto schema<settings::PromptCursorStyle> = enumeration<settings::PromptCursorStyle>(
    "PromptCursorStyle", choice(settings::PromptCursorStyle::Follow, "follow", "Follow"),
    choice(settings::PromptCursorStyle::Block, "block", "Block"),
    choice(settings::PromptCursorStyle::Bar, "bar", "Bar"),
    choice(settings::PromptCursorStyle::Underline, "underline", "Underline"));
template <>
inline constexpr auto schema<settings::NewTabPosition> = enumeration<settings::NewTabPosition>(
    "NewTabPosition", choice(settings::NewTabPosition::AfterCurrent, "after-current", "AfterCurrent"),
    choice(settings::NewTabPosition::End, "end", "End"));
template <>
inline constexpr auto schema<settings::TabBarPosition> = enumeration<settings::TabBarPosition>(
    "TabBarPosition", choice(settings::TabBarPosition::Top, "top", "Top"),
    choice(settings::TabBarPosition::Left, "left", "Left"));
template <>
inline constexpr auto schema<settings::WindowBackdrop> = enumeration<settings::WindowBackdrop>(
    "WindowBackdrop", choice(settings::WindowBackdrop::Auto, "auto", "Auto"),
    choice(settings::WindowBackdrop::Blur, "blur", "Blur"),
    choice(settings::WindowBackdrop::Mica, "mica", "Mica"),
    choice(settings::WindowBackdrop::MicaAlt, "mica-alt", "MicaAlt"),
    choice(settings::WindowBackdrop::Acrylic, "acrylic", "Acrylic"),
    choice(settings::WindowBackdrop::Off, "off", "Off"));
template <>
inline constexpr auto schema<settings::NotifyMode> = enumeration<settings::NotifyMode>(
    "NotifyMode", choice(settings::NotifyMode::Never, "never", "Never"),
    choice(settings::NotifyMode::Unfocused, "unfocused", "Unfocused"),
    choice(settings::NotifyMode::Always, "always", "Always"));
template <>
inline constexpr auto schema<settings::UpdateChannel> = enumeration<settings::UpdateChannel>(
    "UpdateChannel", choice(settings::UpdateChannel::Stable, "stable", "Stable"),
    choice(settings::UpdateChannel::Nightly, "nightly", "Nightly"));
template <>
inline constexpr auto schema<settings::MouseZoomModifier> = enumeration<settings::MouseZoomModifier>(
    "MouseZoomModifier", choice(settings::MouseZoomModifier::Platform, "platform", "Platform"),
    choice(settings::MouseZoomModifier::Ctrl, "ctrl", "Ctrl"),
    choice(settings::MouseZoomModifier::Alt, "alt", "Alt"),
    choice(settings::MouseZoomModifier::None, "none", "None"));
template <>
inline constexpr auto schema<settings::ConfirmClose> = enumeration<settings::ConfirmClose>(
    "ConfirmClose", choice(settings::ConfirmClose::Never, "never", "Never"),
    choice(settings::ConfirmClose::WhenBusy, "when-busy", "WhenBusy"),
    choice(settings::ConfirmClose::Always, "always", "Always"));
template <>
inline constexpr auto schema<settings::BellMode> = enumeration<settings::BellMode>(
    "BellMode", choice(settings::BellMode::None, "none", "None"),
    choice(settings::BellMode::Visual, "visual", "Visual"),
    choice(settings::BellMode::Audible, "audible", "Audible"),
    choice(settings::BellMode::Both, "both", "Both"));

template <>
inline constexpr auto schema<settings::WorkingDirectory> =
    record<settings::WorkingDirectory>("WorkingDirectory", field<&settings::WorkingDirectory::strategy>("strategy").defaulted(),
                                   field<&settings::WorkingDirectory::path>("path").defaulted());

template <>
inline constexpr auto schema<settings::ShellConfig> = record<settings::ShellConfig>(
    "ShellConfig", field<&settings::ShellConfig::program>("program"), field<&settings::ShellConfig::args>("args").defaulted());

// An invalid shell leaves the setting unset (the login shell) with a warning; a blank program
// leaves it unset without one.
template <>
struct Codec<std::optional<settings::ShellConfig>> {
  static Decoded<std::optional<settings::ShellConfig>> read(Reader& r);
  static Decoded<std::optional<settings::ShellConfig>> from_value(const Value& v);
  static void write(Writer& w, const std::optional<settings::ShellConfig>& v);
};

template <>
inline constexpr auto schema<settings::CustomShell> =
    record<settings::CustomShell>("CustomShell", field<&settings::CustomShell::label>("label").defaulted(),
                              field<&settings::CustomShell::program>("program").defaulted(),
                              field<&settings::CustomShell::args>("args").defaulted());

// One invalid entry drops the whole list, with a warning.
template <>
struct Codec<std::vector<settings::CustomShell>> {
  static Decoded<std::vector<settings::CustomShell>> read(Reader& r);
  static Decoded<std::vector<settings::CustomShell>> from_value(const Value& v);
  static void write(Writer& w, const std::vector<settings::CustomShell>& v);
};

// A string or a list of strings, told apart by type.
template <>
struct Codec<settings::KeybindingOverride> {
  static Decoded<settings::KeybindingOverride> read(Reader& r);
  static Decoded<settings::KeybindingOverride> from_value(const Value& v);
  static void write(Writer& w, const settings::KeybindingOverride& v);
};

// Entries that are no override are skipped one by one; a table that is no object is dropped.
template <>
struct Codec<TextMap<settings::KeybindingOverride>> {
  static Decoded<TextMap<settings::KeybindingOverride>> read(Reader& r);
  static Decoded<TextMap<settings::KeybindingOverride>> from_value(const Value& v);
  static void write(Writer& w, const TextMap<settings::KeybindingOverride>& v);
};

// An object from tag to a boolean or number; bad tags and values are dropped with an error log.
template <>
struct Codec<settings::FontFeatures> {
  static Decoded<settings::FontFeatures> read(Reader& r);
  static Decoded<settings::FontFeatures> from_value(const Value& v);
  static void write(Writer& w, const settings::FontFeatures& v);
};

// The saved hosts that older settings files carry: null reads as none.
template <>
struct Codec<settings::NullAsDefault<std::vector<settings::SshProfile>>> {
  static Decoded<settings::NullAsDefault<std::vector<settings::SshProfile>>> read(Reader& r);
  static Decoded<settings::NullAsDefault<std::vector<settings::SshProfile>>> from_value(const Value& v);
  static void write(Writer& w, const settings::NullAsDefault<std::vector<settings::SshProfile>>& v);
};
template <>
struct Codec<settings::NullAsDefault<settings::UuidUsageMap>> {
  static Decoded<settings::NullAsDefault<settings::UuidUsageMap>> read(Reader& r);
  static Decoded<settings::NullAsDefault<settings::UuidUsageMap>> from_value(const Value& v);
  static void write(Writer& w, const settings::NullAsDefault<settings::UuidUsageMap>& v);
};

// Maps keyed by text without order; a key given twice keeps its last value.
template <>
struct Codec<TextMap<std::string>> {
  static Decoded<TextMap<std::string>> read(Reader& r);
  static Decoded<TextMap<std::string>> from_value(const Value& v);
  static void write(Writer& w, const TextMap<std::string>& m);
  static Value to_value(const TextMap<std::string>& m);
};
template <>
struct Codec<settings::TextUsageMap> {
  static Decoded<settings::TextUsageMap> read(Reader& r);
  static Decoded<settings::TextUsageMap> from_value(const Value& v);
  static void write(Writer& w, const settings::TextUsageMap& m);
  static Value to_value(const settings::TextUsageMap& m);
};

// A list of strings kept sorted, duplicates merged.
template <>
struct Codec<std::set<std::string>> {
  static Decoded<std::set<std::string>> read(Reader& r);
  static Decoded<std::set<std::string>> from_value(const Value& v);
  static void write(Writer& w, const std::set<std::string>& v);
};

}  // namespace wexo::json

WEXO_LENIENT_ENUM_DECLARE(settings::RightPanelTab, settings::RightPanelTab::Info);
WEXO_LENIENT_ENUM_DECLARE(settings::DiffViewMode, settings::DiffViewMode::Split);
WEXO_LENIENT_ENUM_DECLARE(settings::DocumentLayout, settings::DocumentLayout::Dock);
WEXO_LENIENT_ENUM_DECLARE(settings::WdStrategy, settings::WdStrategy::Inherit);
WEXO_LENIENT_ENUM_DECLARE(settings::StartupMode, settings::StartupMode::Normal);
WEXO_LENIENT_ENUM_DECLARE(settings::CursorStyle, settings::CursorStyle::Block);
WEXO_LENIENT_ENUM_DECLARE(settings::PromptCursorStyle, settings::PromptCursorStyle::Follow);
WEXO_LENIENT_ENUM_DECLARE(settings::NewTabPosition, settings::NewTabPosition::AfterCurrent);
WEXO_LENIENT_ENUM_DECLARE(settings::TabBarPosition, settings::TabBarPosition::Left);
WEXO_LENIENT_ENUM_DECLARE(settings::WindowBackdrop, settings::WindowBackdrop::Auto);
WEXO_LENIENT_ENUM_DECLARE(settings::NotifyMode, settings::NotifyMode::Unfocused);
WEXO_LENIENT_ENUM_DECLARE(settings::UpdateChannel, settings::UpdateChannel::Stable);
WEXO_LENIENT_ENUM_DECLARE(settings::MouseZoomModifier, settings::MouseZoomModifier::None);
WEXO_LENIENT_ENUM_DECLARE(settings::ConfirmClose, settings::ConfirmClose::WhenBusy);
WEXO_LENIENT_ENUM_DECLARE(settings::BellMode, settings::BellMode::Visual);
WEXO_JSON_DECLARE(settings::WorkingDirectory);
WEXO_JSON_DECLARE(settings::ShellConfig);
WEXO_JSON_DECLARE(settings::CustomShell);

// The settings record's codec (config_codec.cc); unlike the records declared with WEXO_JSON_DECLARE
// it has no debug text, which several of its members lack.
template <>
struct wexo::json::Codec<wexo::settings::Config> {
  static Decoded<settings::Config> read(Reader& r);
  static Decoded<settings::Config> from_value(const Value& v);
  static void write(Writer& w, const settings::Config& v);
  static Value to_value(const settings::Config& v);
};
