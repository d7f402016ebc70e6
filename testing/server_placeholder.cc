// The stand-in server is not written yet; it refuses to start.
#include <cstdio>
int main() {
  std::fputs("wexo-server stand-in: not built yet\n", stderr);
  return 1;
}
