// Entry of the `wexo-updater` program: prints nothing on success; any error once, status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = wexo::updater::run(args);
  if (!result) {
    std::string line = "wexo-updater: " + result.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
