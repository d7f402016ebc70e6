// What command lines turn into: the root options, PATH and the verb's place.
#include <gtest/gtest.h>

#include <string>

#include "parse_support.h"

namespace wexo::cli {
namespace {

using testing::accepts;
using testing::cli;
using testing::verb;

TEST(CommandLine, RootOptionsGoAnywhereAndPathIsTheBareForm) {
  accepts({}, Cli{});
  // A lone word that names no verb becomes PATH, while `ls` two lines down is taken as the verb.
  accepts({"./docs"}, cli({.path = "./docs"}));
  // The byte 0xE9 on its own is not valid UTF-8; PATH keeps it unchanged, although `--machine` and
  // the text of `send` refuse such bytes.
  accepts({"caf\xe9"}, cli({.path = std::string("caf\xe9")}));
  accepts({"ls"}, verb(LsArgs{}));
  accepts({"--json", "ls"}, verb(LsArgs{}, {.json = true}));
  accepts({"ls", "--json"}, verb(LsArgs{}, {.json = true}));
  accepts({"ls", "-q", "--json"}, verb(LsArgs{}, {.json = true, .quiet = true}));
  // In the cluster `-qm`, `q` is a flag and `m`, coming last, takes the next word `box` as its
  // value.
  accepts({"-qm", "box", "--json", "tab", "ls"},
          verb(TabCmd{tab::Ls{}}, {.machine = "box", .json = true, .quiet = true}));
  accepts({"-m", "box", "ws", "ls"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"ws", "ls", "--machine", "box"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"ws", "ls", "--machine=box"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"-mbox", "ws", "ls"}, verb(WsCmd{LsArgs{}}, {.machine = "box"}));
  accepts({"tab", "ls", "-m", "box", "--json"}, verb(TabCmd{tab::Ls{}}, {.machine = "box", .json = true}));
  // An empty machine name passes as a value, unlike an empty PATH, which is refused.
  accepts({"-m", "", "ls"}, verb(LsArgs{}, {.machine = ""}));
  // A sub-verb's own argument named like a global option is that argument.
  accepts({"machine", "disconnect", "box"}, verb(MachineCmd{machine::Disconnect{"box"}}));
  accepts({"machine", "disconnect", "box", "-m", "hub"},
          verb(MachineCmd{machine::Disconnect{"box"}}, {.machine = "hub"}));
  accepts({"machine", "disconnect", "--machine=hub", "box"},
          verb(MachineCmd{machine::Disconnect{"box"}}, {.machine = "hub"}));
  // The word after an option that takes a value is that value, even when it names a verb.
  accepts({"-m", "ls"}, cli({.machine = "ls"}));
  accepts({"-m", "ls", "status"}, verb(StatusArgs{}, {.machine = "ls"}));
  // The first `status` is consumed as the machine name, so the second is the one that selects the
  // sub-verb.
  accepts({"server", "-m", "status", "status"}, verb(ServerCmd{StatusArgs{}}, {.machine = "status"}));
  accepts({"--machine", "help", "ls"}, verb(LsArgs{}, {.machine = "help"}));
  // After `--` a verb's name is PATH.
  accepts({"--", "ls"}, cli({.path = "ls"}));
  accepts({"status"}, verb(StatusArgs{}));
  accepts({"server", "status"}, verb(ServerCmd{StatusArgs{}}));
}

TEST(CommandLine, TheVerbsPositionIsItsPlaceInTheRootHelp) {
  // Each number is the index of the variant alternative the verb is stored in, so reordering or
  // inserting alternatives changes what is expected here.
  const std::vector<std::pair<std::string, std::size_t>> verbs = {
      {"ls", 0}, {"agents", 8}, {"events", 10}, {"doctor", 12}, {"server", 18}};
  for (const auto& [word, index] : verbs) {
    std::vector<std::string> words{word};
    // `server` is given a sub-verb to complete the line; the index checked is still that of
    // `server` itself, 18.
    if (word == "server") words.push_back("logs");
    // The views point into `words`, which must therefore be complete by now: a later `push_back`
    // could move the strings and leave the views dangling.
    std::vector<std::string_view> args{"wexo"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = parse_cli(args);
    // Stops the test on a refused line, since `std::get` on the wrong alternative would throw.
    ASSERT_TRUE(std::holds_alternative<Cli>(r)) << word;
    EXPECT_EQ(std::get<Cli>(r).command->value.index(), index) << word;
  }
}

}  // namespace
}  // namespace wexo::cli
