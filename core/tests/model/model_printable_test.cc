#include "model/printable.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace wexo::model {
namespace {

daemon::NativeSshSpec spec_with_secrets(std::string host) {
  daemon::NativeSshSpec s;
  s.host = std::move(host);
  s.user = "me";
  s.port = 22;
  s.password = "hunter2";
  s.key_passphrases = std::map<std::string, std::string>{{"/k/id", "open sesame"}};
  return s;
}

TEST(WithoutSecrets, HidesPasswordsAndPassphrasesButKeepsTheRest) {
  PaneRecord r;
  r.id = 4;
  r.ssh_spec = Boxed<daemon::NativeSshSpec>(spec_with_secrets("far"));
  r.ssh_spec->jump = Boxed<daemon::NativeSshSpec>(spec_with_secrets("hop"));
  r.ssh_spec->jump->password.reset();

  const std::vector<std::string> printed = {
      json::to_string(without_secrets(r)),
      json::to_string(without_secrets(LayoutDelta(delta::PaneFacts{r}))),
      json::to_string(without_secrets(LayoutDelta(delta::TabRestructured{Tab{}, r}))),
      json::to_string(without_secrets(Machine{{}, {r}})),
  };
  for (const std::string& text : printed) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("open sesame"), std::string::npos) << text;
    EXPECT_NE(text.find("\"far\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"hop\""), std::string::npos) << text;
    EXPECT_NE(text.find("/k/id"), std::string::npos) << text;
  }
  auto back = json::from_str<PaneRecord>(printed[0]);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->ssh_spec->password, "<redacted>");
  EXPECT_FALSE(back->ssh_spec->jump->password);  // none stays none

  // The writer that goes to the server keeps them, in the description's complete form.
  EXPECT_NE(json::to_string(r).find("\"ssh_spec\":" + json::to_string(*r.ssh_spec) + ","), std::string::npos);
  EXPECT_NE(json::to_string(r).find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace wexo::model
