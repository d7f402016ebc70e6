// The hello that every control connection of the process sends.
#include "backend/real.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "protocol/control/control_hello.h"
#include "protocol/route/route.h"
#include "protocol/control/route_status.h"

namespace wexo::cli {
namespace {

// No value removes the variable, while an empty string sets it to empty. The cases below depend on
// that difference.
void set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// COMPUTERNAME wins whenever it is set to valid UTF-8, even if empty. HOSTNAME is the fallback,
// and a fixed name is used when neither is set.
TEST(Backend, TheHelloNamesThisProcessAndItsHost) {
  struct Case {
    std::optional<std::string> computername, hostname;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"win-box", "linux-box", "win-box"},
      {"", "linux-box", ""},
      {"\xff", "linux-box", "linux-box"},
      {std::nullopt, "linux-box", "linux-box"},
      {std::nullopt, std::nullopt, "wexo-cli"},
  };
  // The values are copied into strings because the storage getenv points to may change once the
  // loop sets the variables. They are put back after the loop, so later tests in this process see
  // the original environment.
  const std::optional<std::string> saved_c = std::getenv("COMPUTERNAME") ? std::optional<std::string>(std::getenv("COMPUTERNAME")) : std::nullopt;
  const std::optional<std::string> saved_h = std::getenv("HOSTNAME") ? std::optional<std::string>(std::getenv("HOSTNAME")) : std::nullopt;
  for (const Case& c : cases) {
    set("COMPUTERNAME", c.computername);
    set("HOSTNAME", c.hostname);
    const auto hello = RealBackend::hello_msg();
    EXPECT_EQ(hello.client_hostname, c.expected);
    EXPECT_EQ(hello.client_token, "wexo-cli-" + std::to_string(::getpid()));
    // The version is a literal, so changing the number sent in the hello also means changing it
    // here.
    EXPECT_EQ(hello.control_version, 12u);
    EXPECT_EQ(hello.workspace, std::nullopt);
    EXPECT_FALSE(hello.gui);
  }
  set("COMPUTERNAME", saved_c);
  set("HOSTNAME", saved_h);
}

}  // namespace
}  // namespace wexo::cli
