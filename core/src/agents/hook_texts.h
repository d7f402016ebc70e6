// The plug-in and extension sources that the desktop application writes whole into agents'
// folders. An install counts as current only when the file equals these bytes, so the desktop
// application's copies and these must stay identical.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace wexo::agents {

// OpenCode's plug-in: an ECMAScript module holding kExePlaceholder exactly once.
extern const std::string_view kOpencodePluginText;
inline constexpr std::string_view kExePlaceholder = "__EXE__";

// The Pi-family extension: fixed pieces around four slots (the slug, the package that provides
// the extension types, the executable literal, the slug again).
extern const std::array<std::string_view, 5> kPiExtensionPieces;

// The texts with their slots filled; `exe_literal` is the executable as a JSON string literal.
std::string opencode_plugin_text(std::string_view exe_literal);
std::string pi_extension_text(std::string_view slug, std::string_view package, std::string_view exe_literal);

}  // namespace wexo::agents
