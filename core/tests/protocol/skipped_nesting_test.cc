// The nesting limit holds for a whole text, the values that a decoder skips included: a value
// under a key that a decoder does not know nests no deeper than one it reads. Each row is a
// decoder that skips such values, from the settings files up to the protocols' messages; its
// text is refused exactly where the generic reader, which reads every value, refuses it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "protocol/control/control_frame.h"
#include "protocol/pane/daemon_msg.h"
#include "protocol/route/route.h"
#include "settings/config.h"
#include "settings/servers.h"

namespace wexo::protocol {
namespace {

// "ok", or the error's text.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().to_string();
}

struct Row {
  std::string decoder;
  std::string before;  // the text up to the skipped value, which lies under a key the decoder does not know
  std::string after;   // the rest of the text
  std::function<std::string(const std::string&)> decode;
};

std::vector<Row> rows() {
  auto pane = [](uint8_t kind) {
    return [kind](const std::string& text) { return outcome(DaemonMsg::from_frame(kind, text)); };
  };
  return {
      {"servers.json", R"({"ssh_profiles":[{"name":"box","zz":)", "}]}",
       [](const std::string& text) { return outcome(settings::decode_servers(text)); }},
      {"config.json", R"({"font_size":15,"zz":)", "}",
       [](const std::string& text) { return outcome(settings::decode_config(text)); }},
      // The saved hosts an older config.json still holds are looked at, not read.
      {"config.json's saved hosts", R"({"ssh_profiles":)", "}",
       [](const std::string& text) { return outcome(settings::decode_legacy_server_keys(text)); }},
      {"pane message 22", R"({"status":"working","zz":)", "}", pane(22)},
      {"pane message 50's port probe", R"({"procs":[],"ports":[],"probe":{"state":"ok","zz":)", "}}", pane(50)},
      {"control event", R"({"watch_overflow":{"id":2,"zz":)", "}}",
       [](const std::string& text) { return outcome(control::from_json<control::ControlEvent>(text)); }},
      {"route prompt", R"({"auth":{"zz":)", R"(,"request_id":7,"prompt":{"Banner":{"text":"hi"}}}})",
       [](const std::string& text) { return outcome(RoutePrompt::decode(text)); }},
  };
}

// The arrays and objects open at the end of `text`, which holds brackets only outside strings.
int open_at_end(const std::string& text) {
  int open = 0;
  for (char c : text) open += (c == '[' || c == '{') - (c == ']' || c == '}');
  return open;
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SkippedValues, NestNoDeeperThanReadOnes) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.decoder);
    const int open = open_at_end(row.before);
    ASSERT_GT(open, 0);
    ASSERT_EQ(row.decode(row.before + "0" + row.after), "ok");
    // 127 levels in all are read; the 128th is refused where it opens.
    const int deepest = 127 - open;
    for (int levels : {deepest - 1, deepest, deepest + 1, deepest + 2, 129, 300}) {
      SCOPED_TRACE(levels);
      const std::string text = row.before + nested(levels) + row.after;
      const auto read = json::parse(text);
      if (levels <= deepest) {
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(row.decode(text), "ok");
        continue;
      }
      ASSERT_FALSE(read);
      const std::string refusal = read.error().to_string();
      ASSERT_EQ(refusal, "recursion limit exceeded at line 1 column " + std::to_string(row.before.size() + deepest + 1));
      EXPECT_NE(row.decode(text).find(refusal), std::string::npos) << row.decode(text);
    }
  }
}

}  // namespace
}  // namespace wexo::protocol
