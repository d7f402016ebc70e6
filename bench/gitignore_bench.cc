// Deciding the ignored flag of 100,000 paths under a tree with nested .gitignore files: the
// gitignore chain (a fresh cache each round, so every file is read and compiled) against
// `git check-ignore --no-index --stdin` on the same paths.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>

#include "base/child.h"
#include "bench_support.h"
#include "host/gitignore/chain.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  std::string root;
  std::vector<std::string> rel;  // paths relative to the root
  std::string input;             // the same paths, NUL-terminated, for git

  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "wexo-ignore-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    auto put = [&](const std::string& rel_path, const std::string& content) {
      fs::create_directories(fs::path(root + "/" + rel_path).parent_path());
      std::ofstream(root + "/" + rel_path) << content;
    };
    put(".gitignore", "*.log\n!keep.log\ntmp*\n/dist\n*.swp\n");
    std::vector<std::string> dirs;
    for (int d = 0; d < 10; ++d) {
      const std::string top = "pkg" + std::to_string(d);
      put(top + "/.gitignore", "*.o\n!important.o\n/local\nnode_modules/\n*.py[cod]\n");
      dirs.push_back(top);
      for (int s = 0; s < 10; ++s) {
        const std::string sub = top + "/mod" + std::to_string(s);
        if (s % 2 == 0) put(sub + "/.gitignore", "*.tmp\ncache/\n!*.keep.tmp\ndoc/**/*.html\n");
        put(sub + "/deep/.gitignore", "**/gen/*.c\nx?y\n[Bb]uild*\n");
        dirs.push_back(sub);
        dirs.push_back(sub + "/deep");
        dirs.push_back(sub + "/deep/gen");
      }
    }
    const std::vector<std::string> names = {"main.c", "a.o", "important.o", "x.log", "keep.log", "tmpfile",
                                            "notes.txt", "b.tmp", "c.keep.tmp", "local", "xay", "Build.sh",
                                            "mod.pyc", "README.md", "index.html", "w.swp", "lib.rs", "dist"};
    std::mt19937 rng(42);
    for (int i = 0; i < 100'000; ++i) {
      std::string p = dirs[rng() % dirs.size()] + "/" + std::to_string(i % 50) + names[rng() % names.size()];
      if (i % 7 == 0) p = dirs[rng() % dirs.size()] + "/" + names[rng() % names.size()];
      rel.push_back(std::move(p));
    }
    // Directory by directory, as listings visit them; git re-reads a directory's .gitignore
    // each time the paths leave and re-enter it, so this order is git's best.
    std::sort(rel.begin(), rel.end());
    for (const auto& p : rel) input += p + '\0';
    const std::string env = "HOME=" + root + " XDG_CONFIG_HOME=" + root + " GIT_CONFIG_NOSYSTEM=1 ";
    if (std::system(("cd " + root + " && " + env + "git init -q").c_str()) != 0) std::abort();
    std::ofstream(root + "/.input", std::ios::binary) << input;
  }
  ~Tree() { fs::remove_all(root); }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_GitignoreChain(benchmark::State& s) {
  Tree& t = tree();
  std::vector<std::string> full;
  for (const auto& r : t.rel) full.push_back(t.root + "/" + r);
  std::size_t ignored = 0;
  for (auto _ : s) {
    wexo::host::GitignoreChain chain;
    ignored = 0;
    for (const auto& p : full) ignored += chain.is_ignored(p, false, t.root);
  }
  s.counters["ignored"] = static_cast<double>(ignored);
}

void BM_GitCheckIgnore(benchmark::State& s) {
  Tree& t = tree();
  std::size_t ignored = 0;
  for (auto _ : s) {
    wexo::proc::Command c("git");
    c.arg("-C").arg(t.root).arg("check-ignore").arg("--no-index").arg("--stdin").arg("-z");
    // GIT_FLUSH=0: git writes its answers in blocks instead of flushing after every path.
    c.set_env("HOME", t.root).set_env("XDG_CONFIG_HOME", t.root).set_env("GIT_CONFIG_NOSYSTEM", "1");
    c.set_env("GIT_FLUSH", "0");
    c.in = wexo::proc::Stdio::from(wexo::UniqueFd(::open((t.root + "/.input").c_str(), O_RDONLY | O_CLOEXEC)));
    c.out = wexo::proc::Stdio::piped();
    auto child = wexo::proc::spawn(c);
    if (!child) {
      s.SkipWithError("git did not start");
      return;
    }
    std::string out;
    (void)wexo::read_up_to(child->out.get(), SIZE_MAX, out);
    (void)child->wait();
    ignored = static_cast<std::size_t>(std::count(out.begin(), out.end(), 0));
  }
  s.counters["ignored"] = static_cast<double>(ignored);
}

BENCHMARK(BM_GitignoreChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GitCheckIgnore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter({{"BM_GitignoreChain", "BM_GitCheckIgnore"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
