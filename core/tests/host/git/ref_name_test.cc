// The ref-name rules against git itself: every name is judged by "git check-ref-format" too, and
// the two must agree on which names are refused.
#include "host/git/ref_name.h"

#include <gtest/gtest.h>

#include "host/git/git_internal.h"
#include "host/local_host.h"
#include "../host_support.h"

namespace wexo::host {
namespace {

using testing::TempDir;

// git's judgement, run in a directory that is no repository (so no "@{-1}" is expanded).
class Oracle {
 public:
  // Whether "git check-ref-format" refuses the whole ref name (which must not begin with "-").
  bool refuses_ref(const std::string& name) { return refuses({"check-ref-format", name}); }
  // Whether "git check-ref-format --branch" refuses the branch name (any name: with exactly one
  // word after "--branch", git never reads it as an option).
  bool refuses_branch(const std::string& name) { return refuses({"check-ref-format", "--branch", name}); }

 private:
  TempDir dir_;
  bool refuses(const std::vector<std::string>& args) {
    auto out = git::output_with_env(dir_.str(), args, {{"GIT_CEILING_DIRECTORIES", dir_.str()}});
    EXPECT_TRUE(out) << out.error().to_string();
    return !out || out->status != 0;
  }
};

// A name and why the rules refuse it (none: they accept it).
struct Case {
  std::string name;
  std::optional<std::string> fault;
};

TEST(RefName, ReasonsForBranchNamesAndGitAgrees) {
  Oracle git;
  const Case cases[] = {
      {"main", std::nullopt},
      {"feature/x", std::nullopt},
      {"a-b/-c", std::nullopt},  // only the name's first character may not be "-"
      {"@", std::nullopt},
      {"a./b", std::nullopt},  // only the last part may not end with "."
      {"a@b{c}", std::nullopt},
      {"x.lockx", std::nullopt},
      {"caf\xc3\xa9/\xff", std::nullopt},  // bytes above 0x7F, even outside UTF-8
      {"--upload-pack=touch${IFS}/tmp/x;git-upload-pack", "begins with \"-\""},
      {"-b", "begins with \"-\""},
      {"HEAD", "is \"HEAD\""},
      {"", "is empty"},
      {"a b", "holds a space"},
      {"a\tb", "holds the control character U+0009"},
      {"a\x1b[2J", "holds the control character U+001B"},
      {"del\x7f", "holds the control character U+007F"},
      {"a~1", "holds \"~\""},
      {"a^", "holds \"^\""},
      {"a:b", "holds \":\""},
      {"a?", "holds \"?\""},
      {"a[b", "holds \"[\""},
      {"a\\b", "holds \"\\\""},
      {"a*", "holds \"*\""},
      {"a..b", "holds \"..\""},
      {"@{-1}", "holds \"@{\""},
      {"/a", "begins with \"/\""},
      {"a/", "ends with \"/\""},
      {"a//b", "holds \"//\""},
      {".a", "has a part that begins with \".\""},
      {"a/.b", "has a part that begins with \".\""},
      {"a/.", "has a part that begins with \".\""},
      {"x.lock", "has a part that ends with \".lock\""},
      {"x.lock/y", "has a part that ends with \".lock\""},
      {"a.", "ends with \".\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git::branch_fault(c.name), c.fault) << c.name;
    EXPECT_EQ(git.refuses_branch(c.name), c.fault.has_value()) << c.name;
    // The whole ref under refs/heads/ follows the same rules, bar the two of branch names only.
    EXPECT_EQ(git::ref_fault("refs/heads/" + c.name).has_value(), git.refuses_ref("refs/heads/" + c.name))
        << c.name;
  }
  EXPECT_EQ(git::branch_fault(std::string("a\0b", 3)), "holds the control character U+0000");
}

TEST(RefName, WholeRefNamesNeedTwoPartsAndAreNeverAt) {
  Oracle git;
  const Case cases[] = {
      {"refs/remotes/origin/main", std::nullopt},
      {"refs/remotes/origin/--upload-pack=x", std::nullopt},  // git's rules for refs allow it
      {"refs/remotes/origin/main~1", "holds \"~\""},
      {"main", "has no \"/\""},
      {"@", "is \"@\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git::ref_fault(c.name), c.fault) << c.name;
    EXPECT_EQ(git.refuses_ref(c.name), c.fault.has_value()) << c.name;
  }
}

// Every name of up to three characters drawn from the ones the rules treat specially.
TEST(RefName, AgreesWithGitOnEveryShortName) {
  Oracle git;
  constexpr std::string_view kAlphabet = "a./@{";  // "-" matters only first: the table has it
  std::vector<std::string> names{""};
  for (std::size_t from = 0, length = 1; length <= 3; ++length) {
    const std::size_t to = names.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : kAlphabet) names.push_back(names[i] + c);
    from = to;
  }
  for (const std::string& name : names) {
    EXPECT_EQ(git::branch_fault(name).has_value(), git.refuses_branch(name)) << name;
    EXPECT_EQ(git::ref_fault("refs/" + name).has_value(), git.refuses_ref("refs/" + name)) << name;
  }
}

}  // namespace
}  // namespace wexo::host
