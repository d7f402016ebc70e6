// The codec of the settings record: its 96 keys, each taking the default's value when absent,
// except `link_file_open`, which `normalize` decides.
#include "json/record.h"
#include "settings/config.h"
#include "settings/config_dir.h"

namespace wexo::json {

using settings::Config;

namespace {

// The default of one settings key, taken from `default_config` when the key is absent.
template <auto Member>
struct DefaultOf {
  // Runs when the absent key is met, not when the schema is built, so the constexpr table below
  // holds no default values itself. The plain `auto` return type drops any reference, so each call
  // gives a fresh copy and a decoded record can change its member without touching the shared
  // defaults.
  auto operator()() const { return settings::default_config().*Member; }
};

// The member is a template argument and the key text an ordinary one, so a rename has two separate
// effects: changing the text changes the key that settings files must use, while changing the
// member touches the C++ side alone. A new key belongs in the schema through this helper unless
// its absence must stay visible after decoding, as it must for `link_file_open`. Inserting one
// between others shifts the position of those after it in the array form.
template <auto Member>
constexpr auto setting(std::string_view name) {
  // The fallback is an empty object whose type carries the member. For example,
  // `setting<&Config::font_size>("font_size")` gets `DefaultOf<&Config::font_size>`, which gives
  // `default_config().font_size`, so no two settings can mix up their defaults.
  return field<Member>(name).defaulted_with(DefaultOf<Member>{});
}

}  // namespace

// The 96 keys in declaration order, which is also the order of the array form.
template <>
inline constexpr auto schema<Config> = record<Config>(
    "Config",
    setting<&Config::font_family>("font_family"),
    setting<&Config::font_fallbacks>("font_fallbacks"),
    setting<&Config::font_family_bold>("font_family_bold"),
    setting<&Config::font_family_italic>("font_family_italic"),
    setting<&Config::font_features>("font_features"),
    setting<&Config::font_thicken>("font_thicken"),
    setting<&Config::font_size>("font_size"),
    setting<&Config::line_height>("line_height"),
    setting<&Config::ui_font_size>("ui_font_size"),
    setting<&Config::ui_font_family>("ui_font_family"),
    setting<&Config::theme>("theme"),
    setting<&Config::theme_preset>("theme_preset"),
    setting<&Config::theme_follow_system>("theme_follow_system"),
    setting<&Config::theme_preset_light>("theme_preset_light"),
    setting<&Config::theme_preset_dark>("theme_preset_dark"),
    setting<&Config::theme_legible_palette>("theme_legible_palette"),
    setting<&Config::window_opacity>("window_opacity"),
    setting<&Config::window_blur>("window_blur"),
    setting<&Config::window_backdrop>("window_backdrop"),
    setting<&Config::dim_inactive_panes>("dim_inactive_panes"),
    setting<&Config::auto_hide_titlebar_buttons>("auto_hide_titlebar_buttons"),
    setting<&Config::keybindings>("keybindings"),
    setting<&Config::keybinding_preset>("keybinding_preset"),
    setting<&Config::prefix>("prefix"),
    setting<&Config::shell>("shell"),
    setting<&Config::custom_shells>("custom_shells"),
    setting<&Config::link_url>("link_url"),
    field<&Config::link_file_open>("link_file_open").defaulted(),  // absent: unset, for `normalize`
    setting<&Config::link_file_command>("link_file_command"),
    setting<&Config::ssh_loopback_forward>("ssh_loopback_forward"),
    setting<&Config::cursor_blink>("cursor_blink"),
    setting<&Config::scrollback_limit>("scrollback_limit"),
    setting<&Config::new_tab_position>("new_tab_position"),
    setting<&Config::tab_bar_position>("tab_bar_position"),
    setting<&Config::sidebar_width>("sidebar_width"),
    setting<&Config::sidebar_collapsed>("sidebar_collapsed"),
    setting<&Config::right_panel_visible>("right_panel_visible"),
    setting<&Config::right_panel_width>("right_panel_width"),
    setting<&Config::right_panel_tab>("right_panel_tab"),
    setting<&Config::diff_view>("diff_view"),
    setting<&Config::document_layout>("document_layout"),
    setting<&Config::document_ratio>("document_ratio"),
    setting<&Config::scm_graph_expanded>("scm_graph_expanded"),
    setting<&Config::scm_changes_tree>("scm_changes_tree"),
    setting<&Config::editor_soft_wrap>("editor_soft_wrap"),
    setting<&Config::editor_markdown_preview>("editor_markdown_preview"),
    setting<&Config::editor_lsp>("editor_lsp"),
    setting<&Config::editor_git_gutter>("editor_git_gutter"),
    setting<&Config::sidebar_auto_grouping>("sidebar_auto_grouping"),
    setting<&Config::notify_on_command_finish>("notify_on_command_finish"),
    setting<&Config::check_for_updates>("check_for_updates"),
    setting<&Config::update_channel>("update_channel"),
    setting<&Config::auto_download_updates>("auto_download_updates"),
    setting<&Config::mobile_access>("mobile_access"),
    setting<&Config::install_cli_on_path>("install_cli_on_path"),
    setting<&Config::gui_language>("gui_language"),
    setting<&Config::notify_threshold_secs>("notify_threshold_secs"),
    setting<&Config::restore_session>("restore_session"),
    setting<&Config::confirm_close>("confirm_close"),
    setting<&Config::show_tray_icon>("show_tray_icon"),
    setting<&Config::bell>("bell"),
    setting<&Config::prompt_editor>("prompt_editor"),
    setting<&Config::tab_completion>("tab_completion"),
    setting<&Config::history_search>("history_search"),
    setting<&Config::cursor_style>("cursor_style"),
    setting<&Config::prompt_cursor_style>("prompt_cursor_style"),
    setting<&Config::macos_option_as_alt>("macos_option_as_alt"),
    setting<&Config::mouse_hide_while_typing>("mouse_hide_while_typing"),
    setting<&Config::focus_follows_mouse>("focus_follows_mouse"),
    setting<&Config::mouse_scroll_multiplier>("mouse_scroll_multiplier"),
    setting<&Config::smooth_scroll>("smooth_scroll"),
    setting<&Config::mouse_reporting>("mouse_reporting"),
    setting<&Config::mouse_zoom_modifier>("mouse_zoom_modifier"),
    setting<&Config::clipboard_trim_trailing_spaces>("clipboard_trim_trailing_spaces"),
    setting<&Config::copy_join_wrapped>("copy_join_wrapped"),
    setting<&Config::copy_on_select>("copy_on_select"),
    setting<&Config::http_proxy>("http_proxy"),
    setting<&Config::smart_select>("smart_select"),
    setting<&Config::word_separators>("word_separators"),
    setting<&Config::startup_mode>("startup_mode"),
    setting<&Config::remember_window_size>("remember_window_size"),
    setting<&Config::working_directory>("working_directory"),
    setting<&Config::env>("env"),
    setting<&Config::ssh_profiles>("ssh_profiles"),
    setting<&Config::verify_host_keys>("verify_host_keys"),
    setting<&Config::ssh_warn_on_close>("ssh_warn_on_close"),
    setting<&Config::ssh_profile_frecency>("ssh_profile_frecency"),
    setting<&Config::shell_frecency>("shell_frecency"),
    setting<&Config::command_frecency>("command_frecency"),
    setting<&Config::agent_commands>("agent_commands"),
    setting<&Config::agent_launch>("agent_launch"),
    setting<&Config::agent_frecency>("agent_frecency"),
    setting<&Config::worktree_setup_trust>("worktree_setup_trust"),
    setting<&Config::hidden_agent_sessions>("hidden_agent_sessions"),
    setting<&Config::restore_agent_sessions>("restore_agent_sessions"),
    setting<&Config::per_pane_history>("per_pane_history"));

// The settings record has no debug text (several of its members have none), so it is declared
// by hand rather than with WEXO_JSON_DECLARE.
using ConfigCodec = detail::Impl<Config>;

// The four definitions must stay below the `schema<Config>` specialization: C++ requires a
// specialization to be declared before the first use that would instantiate the template for that
// type. A member with its own codec, such as the key bindings or the shell, can log a warning and
// fall back while the read as a whole still succeeds.
Decoded<Config> Codec<Config>::read(Reader& r) { return ConfigCodec::read(r); }
// Works on a value that is already parsed. No Reader takes part, so nothing is charged here
// against the memory budget that `decode_config` sets.
Decoded<Config> Codec<Config>::from_value(const Value& v) { return ConfigCodec::from_value(v); }
// The codecs of `shell` and `link_file_open` write an unset value as null and read null back as
// unset, so that state survives a round trip.
void Codec<Config>::write(Writer& w, const Config& v) { ConfigCodec::write(w, v); }
Value Codec<Config>::to_value(const Config& v) { return ConfigCodec::to_value(v); }

}  // namespace wexo::json

namespace wexo::settings {

// The budget is 4 * 16 MiB = 64 MiB, counted while the record is built. It bounds what the text
// expands to and not its length, which the file reader limits. On success the record may still
// need work: `link_file_open` can be unset until `normalize` decides it. Unusable shells and key
// bindings do not make the call fail but are logged on the calling thread, so a caller that wants
// to show them must have a `GatheredWarnings` alive around this call.
Result<Config> decode_config(std::string_view text) { return json::from_str<Config>(text, kSettingsDecodedLimit); }

}  // namespace wexo::settings
