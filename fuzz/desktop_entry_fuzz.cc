// The updater's reading of the version in a staged image's desktop entry, on any text. It
// gives the trimmed, non-empty value of the first line that begins with the key, or the error
// that there is none; a line put in front decides, and one appended decides only when no line
// had the key.

#include <string>
#include <string_view>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "image.h"

WEXO_FUZZ_TARGET(desktop_entry)(const uint8_t* data, size_t size) {
  using wexo::updater::desktop_entry_version;
  const std::string_view text = wexo::fuzz::text_of(data, size);
  constexpr std::string_view kKey = "X-AppImage-Version=";
  const auto version = desktop_entry_version(text);
  if (!version) {
    WEXO_FUZZ_CHECK(version.error().to_string() ==
                    "the staged AppImage's desktop entry carries no X-AppImage-Version=");
  } else {
    WEXO_FUZZ_CHECK(!version->empty() && wexo::unicode::trim(*version) == *version);
    WEXO_FUZZ_CHECK(version->find('\n') == std::string_view::npos);
    // A view into the text, on a line that begins with the key, before which no line does.
    WEXO_FUZZ_CHECK(version->data() >= text.data() && version->data() + version->size() <= text.data() + text.size());
    const std::size_t at = static_cast<std::size_t>(version->data() - text.data());
    const std::size_t line_start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    WEXO_FUZZ_CHECK(text.substr(line_start).starts_with(kKey));
    WEXO_FUZZ_CHECK(text.substr(0, line_start).find(std::string("\n") + std::string(kKey)) == std::string_view::npos);
    WEXO_FUZZ_CHECK(line_start == 0 || !text.starts_with(kKey));
  }

  const std::string front = std::string(kKey) + " 7.1.0-rc \r\n" + std::string(text);
  const auto first = desktop_entry_version(front);
  WEXO_FUZZ_CHECK(first && *first == "7.1.0-rc");
  const std::string back = std::string(text) + "\n" + std::string(kKey) + "7.2";
  const auto last = desktop_entry_version(back);
  const bool had_key = text.starts_with(kKey) || text.find(std::string("\n") + std::string(kKey)) != std::string_view::npos;
  if (!had_key) {
    WEXO_FUZZ_CHECK(last && *last == "7.2");
  } else {
    WEXO_FUZZ_CHECK(last.has_value() == version.has_value());
    if (version) WEXO_FUZZ_CHECK(*last == *version);
  }
  return 0;
}
