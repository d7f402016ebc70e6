// The `wexo` executable: fills closed standard streams, then runs the program.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "base/posix.h"
#include "entry.h"

int main(int argc, char** argv) {
  // Before anything is opened: a control socket that took the number of a closed standard output
  // would get the verb's output.
  if (auto filled = wexo::fill_closed_standard_streams(); !filled) {
    const std::string line = "wexo: " + filled.error().to_string() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return 1;
  }
  try {
    return wexo::cli::program_main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory ran out (an address-space cap, a machine full): one line, not an abort. Nothing is
    // released in order: unwinding got here already.
    constexpr std::string_view kLine = "wexo: out of memory\n";
    (void)!::write(STDERR_FILENO, kLine.data(), kLine.size());
    std::_Exit(1);
  }
}
