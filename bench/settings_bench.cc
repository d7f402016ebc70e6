// Decoding a large settings file and a large list of SSH profiles with the record codec, side by
// side with nlohmann::json::parse of the same text into its tree. The record codec produces the
// finished records (lenient values, defaults, UUIDs parsed); the peer only builds a tree. The
// ratios are printed at the end.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "json/codec.h"
#include "nlohmann_peer.h"
#include "settings/config.h"

namespace {

using wexo::settings::Config;
using wexo::settings::SshProfile;

// Writes i as twelve zero-padded hex digits at the end of a fixed prefix, so different indexes
// give different ids: 255 ends in 0000000000ff. The result has the 36-character UUID shape, which
// the record codec has to parse.
std::string uuid_text(int i) { return fmt::format("6f1c1b0e-3a1d-4c8e-9a53-{:012x}", i); }

// The adjacent raw literals join into one format string, so a profile is a single line of JSON.
// Doubled braces come out as single ones, and the numbered placeholders let the index appear
// several times. For i = 1005 the group is "team 4" (1005 % 7) and the port is 27 (22 + 5). Groups
// repeat every 7 profiles and ports every 1000, while ids and names stay distinct.
std::string profile_json(int i) {
  return fmt::format(
      R"({{"id": "{0}", "name": "host {1}", "group": "team {2}", "host": "h{1}.example.com", "port": {3},)"
      R"( "user": "deploy", "jump_host": null, "proxy_command": null, "socks_proxy": null,)"
      R"( "http_proxy": {{"host": "proxy", "port": 3128}}, "auth": "public-key",)"
      R"( "identity_files": ["~/.ssh/id_ed25519", "~/.ssh/id_rsa"], "agent_forward": true,)"
      R"( "credential_ref": {{"kind": "key-passphrase", "account": "acct-{1}"}},)"
      R"( "forwards": [{{"kind": "local", "bind": {{"host": "127.0.0.1", "port": 8080}},)"
      R"( "target": {{"host": "localhost", "port": 80}}, "description": "web", "enabled": true}}],)"
      R"( "keepalive_interval_s": 30, "keepalive_count_max": 3, "connect_timeout_s": 10,)"
      R"( "warn_on_close": true, "skip_banner": false, "shell_integration": true,)"
      R"( "remote_clipboard_write": false, "login_scripts": ["echo hi"], "x11": false,)"
      R"( "algorithms": {{"kex": ["curve25519-sha256"], "cipher": ["aes256-gcm@openssh.com"],)"
      R"( "mac": [], "hostkey": ["ssh-ed25519"], "compression": ["none"]}}, "verify_host_keys": null}})",
      uuid_text(i), i, i % 7, 22 + i % 1000);
}

const std::string& profiles_text() {
  // The lambda runs once, on the first call. Later calls return the same string, so both profile
  // benchmarks read identical bytes.
  static const std::string text = [] {
    std::string t = "[";
    // The separator goes before each element but the first, since JSON allows no comma after the
    // last one.
    for (int i = 0; i < 2000; ++i) t += (i ? ",\n" : "") + profile_json(i);
    return t + "]";
  }();
  return text;
}

// Every key of the settings record, with large maps and lists where the record has them.
const std::string& settings_text() {
  // Built once like the profile list, and shared by both settings benchmarks.
  static const std::string text = [] {
    std::string keybindings, env, frecency, hidden, launch, profiles, usage;
    for (int i = 0; i < 2000; ++i) {
      const char* sep = i ? ", " : "";
      // Both accepted shapes of a key binding occur: every third action gets a list of two chords,
      // the rest a single string. Index 3 gives ["ctrl-3", "alt-3"], index 4 gives "ctrl-shift-4".
      keybindings += i % 3 ? fmt::format(R"({}"action.{}": "ctrl-shift-{}")", sep, i, i % 26)
                           : fmt::format(R"({}"action.{}": ["ctrl-{}", "alt-{}"])", sep, i, i % 10, i % 10);
      env += fmt::format(R"({}"VAR_{}": "value number {}")", sep, i, i);
      // The doubled braces leave one object per command line; index 5 gives a count of 5 and a
      // last_used of 1700000005.
      frecency += fmt::format(R"({}"command line {}": {{"count": {}, "last_used": {}}})", sep, i, i, 1700000000 + i);
      hidden += fmt::format(R"({}"session-{}")", sep, i);
      launch += fmt::format(R"({}"agent{}": "agent{} --flag")", sep, i, i);
    }
    // A profile is far longer than the entries above, so 200 of them already add much text. The
    // usage map is keyed by uuid_text(i), the same ids the profiles carry, so each of its keys
    // names a profile in this document.
    for (int i = 0; i < 200; ++i) {
      profiles += (i ? ", " : "") + profile_json(i);
      usage += fmt::format(R"({}"{}": {{"count": {}, "last_used": {}}})", i ? ", " : "", uuid_text(i), i, i);
    }
    // In the template, three braces on each side of a placeholder mean a literal brace around the
    // inserted entries, and square brackets stand for themselves. The eleven placeholders are
    // unnumbered and filled in argument order, and since the arguments are all strings, swapping
    // two would still compile but put entries under the wrong key. Some fragments serve several
    // keys: the frecency entries fill three maps, the env and launch entries two each.
    return fmt::format(R"({{
  "font_family": "Fira Code", "font_fallbacks": ["Maple Mono NF CN", "DejaVu Sans Mono", "Noto Sans CJK SC"],
  "font_family_bold": null, "font_family_italic": "Fira Code Italic",
  "font_features": {{"liga": true, "calt": 1, "ss01": false, "cv11": 2}},
  "font_thicken": true, "font_size": 13.5, "line_height": 1.3, "ui_font_size": 15, "ui_font_family": "Inter",
  "theme": "dark", "theme_preset": "nord", "theme_follow_system": true, "theme_preset_light": "light",
  "theme_preset_dark": "nord", "theme_legible_palette": false, "window_opacity": 0.95, "window_blur": true,
  "window_backdrop": "mica-alt", "dim_inactive_panes": true, "auto_hide_titlebar_buttons": false,
  "keybindings": {{{}}}, "keybinding_preset": "vim", "prefix": "ctrl-a",
  "shell": {{"program": "/bin/zsh", "args": ["-l"]}},
  "custom_shells": [{{"label": "Bash", "program": "/bin/bash", "args": ["-l"]}}, ["Fish", "/usr/bin/fish"]],
  "link_url": true, "link_file_open": "command", "link_file_command": "code -g", "ssh_loopback_forward": true,
  "cursor_blink": false, "scrollback_limit": 50000, "new_tab_position": "end", "tab_bar_position": "top",
  "sidebar_width": 300, "sidebar_collapsed": false, "right_panel_visible": true, "right_panel_width": 320,
  "right_panel_tab": "git", "diff_view": "unified", "document_layout": "fill", "document_ratio": 0.6,
  "scm_graph_expanded": true, "scm_changes_tree": true, "editor_soft_wrap": true,
  "editor_markdown_preview": true, "editor_lsp": true, "editor_git_gutter": true, "sidebar_auto_grouping": false,
  "notify_on_command_finish": "always", "check_for_updates": true, "update_channel": "nightly",
  "auto_download_updates": false, "mobile_access": false, "install_cli_on_path": true, "gui_language": "ja-JP",
  "notify_threshold_secs": 30, "restore_session": true, "confirm_close": "always", "show_tray_icon": false,
  "bell": "both", "prompt_editor": true, "tab_completion": true, "history_search": true, "cursor_style": "bar",
  "prompt_cursor_style": "underline", "macos_option_as_alt": false, "mouse_hide_while_typing": true,
  "focus_follows_mouse": true, "mouse_scroll_multiplier": 2.5, "smooth_scroll": true, "mouse_reporting": true,
  "mouse_zoom_modifier": "ctrl", "clipboard_trim_trailing_spaces": true, "copy_join_wrapped": true,
  "copy_on_select": true, "http_proxy": "http://proxy:3128", "smart_select": true, "word_separators": " ,;:",
  "startup_mode": "maximized", "remember_window_size": true,
  "working_directory": {{"strategy": "custom", "path": "/home/me/src"}},
  "env": {{{}}}, "ssh_profiles": [{}], "verify_host_keys": true, "ssh_warn_on_close": true,
  "ssh_profile_frecency": {{{}}}, "shell_frecency": {{{}}}, "command_frecency": {{{}}},
  "agent_commands": {{{}}}, "agent_launch": {{{}}}, "agent_frecency": {{{}}}, "worktree_setup_trust": {{{}}},
  "hidden_agent_sessions": [{}], "restore_agent_sessions": true, "per_pane_history": true
}})",
                       keybindings, env, profiles, usage, frecency, frecency, launch, launch, frecency, env, hidden);
  }();
  return text;
}

// The text is fetched before the loop, so generating it is not timed. The decoded config lives for
// one pass, so freeing it is part of the measured time.
void BM_SettingsRecord(benchmark::State& s) {
  const std::string& text = settings_text();
  for (auto _ : s) {
    auto config = wexo::settings::decode_config(text);
    if (!config) s.SkipWithError(config.error().to_string().c_str());
    // Keeps the compiler from dropping a decode whose result is otherwise unused.
    benchmark::DoNotOptimize(config);
  }
  // Total bytes are passes times text length, from which the library derives bytes per second: 10
  // passes over 1,000,000 bytes count as 10,000,000.
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

// Takes the same string as BM_SettingsRecord, so the two times can be compared directly.
void BM_SettingsNlohmannDom(benchmark::State& s) { bench::nlohmann_dom(s, settings_text()); }

// Follows the same steps as BM_SettingsRecord, but decodes a top-level array straight into a
// vector of profiles, without a surrounding settings record.
void BM_ProfilesRecord(benchmark::State& s) {
  const std::string& text = profiles_text();
  for (auto _ : s) {
    auto profiles = wexo::json::from_str<std::vector<SshProfile>>(text);
    if (!profiles) s.SkipWithError(profiles.error().to_string().c_str());
    benchmark::DoNotOptimize(profiles);
  }
  s.SetBytesProcessed(s.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ProfilesNlohmannDom(benchmark::State& s) { bench::nlohmann_dom(s, profiles_text()); }

// These registrations run during static initialization, before main. Wall-clock time decides the
// iteration count and the rates. The function names appear again as strings in main's ratio pairs,
// so a rename has to be made in both places.
BENCHMARK(BM_SettingsRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SettingsNlohmannDom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProfilesRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProfilesNlohmannDom)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Reads the library's own command-line flags, such as a filter, and must come before the run
  // that obeys them.
  benchmark::Initialize(&argc, argv);
  // Asking for the sizes also builds both texts here, before any benchmark starts.
  std::printf("settings: %zu bytes, profiles: %zu bytes\n", settings_text().size(), profiles_text().size());
  // Each pair puts the record codec first and its nlohmann peer second.
  bench::RatioReporter reporter({{"BM_SettingsRecord", "BM_SettingsNlohmannDom"},
                                 {"BM_ProfilesRecord", "BM_ProfilesNlohmannDom"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
