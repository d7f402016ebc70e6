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

// A description reached through two jump hosts: the middle one has only a passphrase, the last
// one its own password.
Boxed<daemon::NativeSshSpec> chain() {
  Boxed<daemon::NativeSshSpec> far(spec_with_secrets("far"));
  far->jump = Boxed<daemon::NativeSshSpec>(spec_with_secrets("hop"));
  far->jump->password.reset();
  far->jump->jump = Boxed<daemon::NativeSshSpec>(spec_with_secrets("edge"));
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

// Seeds, pane lists and reopened tabs carry SSH descriptions too; their copies hide every secret
// and leave the originals as they were.
TEST(WithoutSecrets, CoversSeedsPaneListsAndReopenedTabs) {
  PaneSeed seed{7, "/w", chain(), {}, {}};
  const std::vector<PaneRecord> panes = {PaneRecord{}, record_with_secrets()};
  ReopenedTab reopened{Tab{}, 3, panes};

  const PaneSeed seed_before = seed;
  const ReopenedTab reopened_before = reopened;
  expect_no_secrets(json::to_string(without_secrets(seed)));
  expect_no_secrets(json::to_string(without_secrets(panes)));
  expect_no_secrets(json::to_string(without_secrets(reopened)));
  EXPECT_EQ(seed, seed_before);
  EXPECT_EQ(reopened, reopened_before);
  EXPECT_EQ(panes[1].ssh_spec->jump->jump->password, "swordfish");

  // Only the secrets change: redacting a copy twice gives the same copy, and the rest of each
  // record is as it was.
  PaneSeed hidden = without_secrets(seed);
  EXPECT_EQ(without_secrets(hidden), hidden);
  hidden.ssh_spec = seed.ssh_spec;
  EXPECT_EQ(hidden, seed);
  ReopenedTab hidden_tab = without_secrets(reopened);
  EXPECT_EQ(hidden_tab.closed_at, 3u);
  ASSERT_EQ(hidden_tab.panes.size(), 2u);
  EXPECT_EQ(hidden_tab.panes[0], PaneRecord{});
  EXPECT_EQ(hidden_tab.panes[1].ssh_spec->jump->jump->password, "<redacted>");
}

}  // namespace
}  // namespace wexo::model
