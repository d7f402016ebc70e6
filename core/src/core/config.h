// The settings record of "config.json": 96 keys in declaration order, each with a default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/servers.h"
#include "core/ssh_profile.h"

namespace wexo::core {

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
  std::unordered_map<std::string, KeybindingOverride> keybindings;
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
  std::unordered_map<std::string, std::string> env;
  std::vector<SshProfile> ssh_profiles;
  bool verify_host_keys = true;
  bool ssh_warn_on_close = false;
  UuidUsageMap ssh_profile_frecency;
  TextUsageMap shell_frecency;
  TextUsageMap command_frecency;
  std::unordered_map<std::string, std::string> agent_commands;
  std::unordered_map<std::string, std::string> agent_launch;  // agent slug to command line
  TextUsageMap agent_frecency;
  std::unordered_map<std::string, std::string> worktree_setup_trust;
  std::set<std::string> hidden_agent_sessions;
  bool restore_agent_sessions = true;
  bool per_pane_history = false;

  // Never read from or written to a file: the settings file, or the saved-hosts file, exists but
  // could not be read or decoded in this load, so it must not be overwritten.
  bool config_writes_suppressed = false;
  bool servers_writes_suppressed = false;

  bool operator==(const Config&) const = default;

  // Reads "config.json" and "servers.json" from the configuration directory. Never fails: every
  // problem is logged and costs only what it touches.
  static std::pair<Config, LoadOutcome> load_with_outcome();

  // Writes `ssh_profiles` and `ssh_profile_frecency` to `path` as the saved-hosts file, unless the
  // file there already holds exactly these values.
  Result<void> write_servers(const std::filesystem::path& path) const;
};

// Decodes the text of "config.json" (without a byte-order mark): an object key by key, an array
// as the fields in declaration order. `link_file_open` stays unset when the file does not give
// it a valid value.
Result<Config> decode_config(std::string_view text);

// Repairs out-of-range values after a successful decode.
void normalize(Config& config);

}  // namespace wexo::core
