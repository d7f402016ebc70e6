/*
 * Turns the text of a machine key back into a host name or an SSH route target, and instantiates
 * the codecs of the link and server status records. host() reads the first hop of a key of
 * whatever kind, while target() takes a single direct SSH hop and returns an error for the rest.
 */
#include "protocol/control/route_status.h"

#include <charconv>

#include <fmt/format.h>

#include "base/debug.h"
#include "json/record.h"
#include "protocol/control/route_status_schema_internal.h"

namespace wexo::protocol::control {

namespace {

// Decimal digits with an optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // std::from_chars takes no leading "+", so one is dropped here; "+22" gives 22, while "+" alone
  // is left empty and refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // A value past 65535, such as "65536", sets ec to out of range and gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

std::optional<std::string> RouteInfo::host() const {
  std::string_view hop = std::string_view(key).substr(0, key.find('|'));
  std::size_t at = hop.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = hop.substr(at + 1);
  rest = rest.substr(0, rest.find('@'));
  return std::string(rest.substr(0, rest.find(':')));
}

Result<RouteTarget> RouteInfo::target() const {
  if (kind != "ssh") {
    return fail(ErrorKind::Unsupported,
                fmt::format("machine '{}' is a {} link — wexo can only route over ssh links yet", quote_line(key),
                            quote_line(kind)));
  }
  // This must come before the split below: "a@b:22|c@d:23" would otherwise pass as user "a", host
  // "b:22|c@d" and port 23.
  if (key.find('|') != std::string::npos) {
    return fail(ErrorKind::Unsupported, fmt::format(
        "machine '{}' is reached through a jump/proxy chain, which cannot be rebuilt from the link key yet — use "
        "the GUI for this machine",
        quote_line(key)));
  }
  const auto unrecognized = [&] { return fail(ErrorKind::InvalidData, fmt::format("unrecognized machine key '{}'", quote_line(key))); };
  std::size_t at = key.find('@');
  if (at == std::string::npos) return unrecognized();
  std::string_view user = std::string_view(key).substr(0, at);
  std::string_view rest = std::string_view(key).substr(at + 1);
  // The last colon marks the port, so a host may hold colons itself: "u@::1:22" gives host "::1"
  // and port 22.
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return unrecognized();
  auto port = parse_port(rest.substr(colon + 1));
  if (!port) return unrecognized();

  // The spec is built by decoding a JSON object, so the codec's own checks apply and its refusal
  // comes back as InvalidData.
  json::Object description;
  description.insert("user", json::Value(user));
  description.insert("host", json::Value(rest.substr(0, colon)));
  description.insert("port", json::Value(*port));
  description.insert("auth_mode", json::Value("auto"));
  auto spec = json::Codec<records::NativeSshSpec>::from_value(json::Value(std::move(description)));
  if (!spec) return fail(ErrorKind::InvalidData, spec.error().to_string());
  return RouteTarget(std::move(*spec));
}

}  // namespace wexo::protocol::control

WEXO_JSON_DEFINE(protocol::control::ServerStatus);
WEXO_JSON_DEFINE(protocol::control::RouteInfo);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::control::RouteInfo>);
WEXO_FLAT_VARIANT_ALTERNATIVE_DEFINE(std::vector<wexo::protocol::control::RouteInfo>);
