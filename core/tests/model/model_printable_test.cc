#include "model/printable.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace wexo::model {
namespace {

records::NativeSshSpec spec_with_secrets(std::string host) {
  records::NativeSshSpec s;
  s.host = std::move(host);
  s.user = "me";
  s.port = 22;
  s.password = "hunter2";
  s.key_passphrases = std::map<std::string, std::string>{{"/k/id", "open sesame"}};
  return s;
}

// A description reached through two jump hosts: the middle one has only a passphrase, the last
// one its own password.
Boxed<records::NativeSshSpec> chain() {
  Boxed<records::NativeSshSpec> far(spec_with_secrets("far"));
  far->jump = Boxed<records::NativeSshSpec>(spec_with_secrets("hop"));
  far->jump->password.reset();
  far->jump->jump = Boxed<records::NativeSshSpec>(spec_with_secrets("edge"));
  far->jump->jump->password = "swordfish";
  return far;
}

PaneRecord record_with_secrets() {
  PaneRecord r;
  r.id = 4;
  r.ssh_spec = chain();
  return r;
}

void expect_no_secrets(const std::string& text) {
  for (std::string_view secret : {"hunter2", "open sesame", "swordfish"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  for (std::string_view kept : {"\"far\"", "\"hop\"", "\"edge\"", "/k/id"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " missing from " << text;
}

TEST(WithoutSecrets, HidesPasswordsAndPassphrasesButKeepsTheRest) {
  const PaneRecord r = record_with_secrets();
  const std::vector<std::string> printed = {
      json::to_string(without_secrets(r)),
      json::to_string(without_secrets(LayoutDelta(delta::PaneFacts{r}))),
      json::to_string(without_secrets(LayoutDelta(delta::TabRestructured{Tab{}, r}))),
      json::to_string(without_secrets(Machine{{}, {r}})),
  };
  for (const std::string& text : printed) expect_no_secrets(text);
  auto back = json::from_str<PaneRecord>(printed[0]);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->ssh_spec->password, "<redacted>");
  EXPECT_FALSE(back->ssh_spec->jump->password);  // none stays none
  EXPECT_EQ(back->ssh_spec->jump->jump->password, "<redacted>");
  EXPECT_EQ(back->ssh_spec->jump->jump->key_passphrases->at("/k/id"), "<redacted>");

  // The writer that goes to the server keeps them, in the description's complete form.
  EXPECT_NE(json::to_string(r).find("\"ssh_spec\":" + json::to_string(*r.ssh_spec) + ","), std::string::npos);
  EXPECT_NE(json::to_string(r).find("hunter2"), std::string::npos);
}

// Seeds, pane lists and reopened tabs carry SSH descriptions too. Their copies hide every secret
// and change nothing else; the originals keep their secrets.
TEST(WithoutSecrets, CoversSeedsPaneListsAndReopenedTabs) {
  const PaneSeed seed{7, "/w", chain(), {}, {}};
  const std::vector<PaneRecord> panes = {PaneRecord{}, record_with_secrets()};
  const ReopenedTab reopened{Tab{}, 3, panes};
  const std::string seed_text = json::to_string(seed);
  const std::string panes_text = json::to_string(panes);
  const std::string reopened_text = json::to_string(reopened);

  PaneSeed hidden_seed = without_secrets(seed);
  std::vector<PaneRecord> hidden_panes = without_secrets(panes);
  ReopenedTab hidden_tab = without_secrets(reopened);
  expect_no_secrets(json::to_string(hidden_seed));
  expect_no_secrets(json::to_string(hidden_panes));
  expect_no_secrets(json::to_string(hidden_tab));
  EXPECT_EQ(hidden_tab.panes[1].ssh_spec->jump->jump->password, "<redacted>");

  EXPECT_EQ(json::to_string(seed), seed_text);
  EXPECT_EQ(json::to_string(panes), panes_text);
  EXPECT_EQ(json::to_string(reopened), reopened_text);
  EXPECT_NE(reopened_text.find("swordfish"), std::string::npos);

  // Given their descriptions back, the copies write exactly as the originals.
  hidden_seed.ssh_spec = seed.ssh_spec;
  hidden_panes[1].ssh_spec = panes[1].ssh_spec;
  hidden_tab.panes[1].ssh_spec = panes[1].ssh_spec;
  EXPECT_EQ(json::to_string(hidden_seed), seed_text);
  EXPECT_EQ(json::to_string(hidden_panes), panes_text);
  EXPECT_EQ(json::to_string(hidden_tab), reopened_text);
}

}  // namespace
}  // namespace wexo::model
