// What a verb says when this machine's server is not there to answer: the real `wexo` against no
// server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "standin_support.h"
#include "wexo_standin_support.h"

namespace wexo::cli {
namespace {

const std::string kUnreachable =
    "could not reach the wexo server on this machine — `wexo server start` brings one up: ";

// The verbs that reach the server on its pane socket, with no control connection before it, say
// that the server cannot be reached as the control connection's verbs do, inside their own
// contexts: without it "spawning `true`: No such file or directory" read as if `true` were
// missing. Both with no socket at all and with one that nobody listens at.
TEST(ServerGone, ThePaneSocketsVerbsSayTheServerCannotBeReached) {
  struct Case {
    std::vector<std::string> args;
    std::string context;
  };
  const std::vector<Case> cases = {
      {{"run", "--", "true"}, "spawning `true`: "},
      {{"procs", "%1"}, ""},
      {{"exec", "%1", "--", "true"}, "observing pane %1: "},
      {{"capture", "%1"}, "observing pane %1: "},
      {{"send", "%1", "hi"}, "sending input to pane %1: "},
      {{"send", "%1", "--paste", "hi"}, ""},
  };
  standin::testing::ScratchDir dir;
  for (const bool stale : {false, true}) {
    // Closed at once: the socket's file stays, and nobody listens at it.
    if (stale) testing::listen_at(dir.path() / "daemon.sock", 1);
    const std::string cause = stale ? "Connection refused (os error 111)" : "No such file or directory (os error 2)";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args.front() + (stale ? " (stale socket)" : ""));
      auto r = testing::wexo_in(dir.path(), c.args);
      EXPECT_EQ(r.err, "wexo: " + c.context + kUnreachable + cause + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 1);
    }
  }
}

}  // namespace
}  // namespace wexo::cli
