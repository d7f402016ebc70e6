// Discovery of the agents' session files: directory listings and entry metadata only, no file is
// opened. Whatever cannot be listed or examined is skipped without a message.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "base/unicode.h"
#include "host/history/history.h"

namespace wexo::host::history {

namespace {

struct Listed {
  std::string name;
  unsigned char type;  // the listing's d_type
};

// The entries of a directory, "." and ".." left out; empty when it cannot be listed.
std::vector<Listed> list(const std::string& dir) {
  std::vector<Listed> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.push_back({std::string(n), e->d_type});
  }
  ::closedir(d);
  return out;
}

std::optional<struct stat> own_meta(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

Found found(std::string path, const struct stat& st, CLIAgent agent) {
  return Found{std::move(path), MTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)},
               static_cast<std::uint64_t>(st.st_size), agent};
}

// The name's extension is exactly "jsonl" (a leading dot alone does not start an extension).
bool has_jsonl_extension(std::string_view name) {
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

bool is_jsonl(std::string_view name) { return name.ends_with(".jsonl"); }

using NameTest = std::function<bool(std::string_view)>;

// Regular files (not symbolic links) directly in the directory whose UTF-8 names pass the test.
void files_in(const std::string& dir, const NameTest& test, CLIAgent agent, std::vector<Found>& out) {
  for (const Listed& e : list(dir)) {
    if (!unicode::is_valid_utf8(e.name) || !test(e.name)) continue;
    std::string path = join_path(dir, e.name);
    auto st = own_meta(path);
    if (st && S_ISREG(st->st_mode)) out.push_back(found(std::move(path), *st, agent));
  }
}

// Sub-directories directly in the directory; a symbolic link never counts.
std::vector<std::string> dirs_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const Listed& e : list(dir)) {
    std::string path = join_path(dir, e.name);
    bool is_dir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      auto st = own_meta(path);
      is_dir = st && S_ISDIR(st->st_mode);
    }
    if (is_dir) out.push_back(std::move(path));
  }
  return out;
}

// root/<any entry, links followed>/<*.jsonl regular file>.
void claude_files(const std::string& root, CLIAgent agent, std::vector<Found>& out) {
  for (const Listed& e : list(root)) {
    std::string project = join_path(root, e.name);
    for (const Listed& f : list(project)) {
      if (!has_jsonl_extension(f.name)) continue;
      std::string path = join_path(project, f.name);
      auto st = own_meta(path);
      if (st && S_ISREG(st->st_mode)) out.push_back(found(std::move(path), *st, agent));
    }
  }
}

// Every depth below the start, never through a symbolic link; a non-directory entry with the
// extension is a candidate whatever its type.
void codex_walk(const std::string& start, std::vector<Found>& out) {
  std::vector<std::string> stack{start};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    for (const Listed& e : list(dir)) {
      std::string path = join_path(dir, e.name);
      auto st = own_meta(path);
      if (!st) continue;
      if (S_ISDIR(st->st_mode))
        stack.push_back(std::move(path));
      else if (has_jsonl_extension(e.name))
        out.push_back(found(std::move(path), *st, CLIAgent::Codex));
    }
  }
}

}  // namespace

std::vector<Found> discover(const Roots& r) {
  std::vector<Found> out;
  claude_files(join_path(r.claude, "projects"), CLIAgent::Claude, out);
  codex_walk(join_path(r.codex, "sessions"), out);
  claude_files(join_path(r.qoder, "projects"), CLIAgent::QoderCLI, out);
  claude_files(join_path(r.qoder_cn, "projects"), CLIAgent::QoderCLICn, out);
  claude_files(join_path(r.codebuddy, "projects"), CLIAgent::CodeBuddy, out);
  for (const auto& d : dirs_in(join_path(r.qwen, "projects")))
    files_in(join_path(d, "chats"), is_jsonl, CLIAgent::Qwen, out);
  for (const auto& d : dirs_in(join_path(r.gemini, "tmp")))
    files_in(join_path(d, "chats"), [](std::string_view n) { return n.starts_with("session-") && n.ends_with(".jsonl"); },
             CLIAgent::Gemini, out);
  for (const auto& d : dirs_in(join_path(r.pi, "sessions"))) files_in(d, is_jsonl, CLIAgent::Pi, out);
  for (const auto& d : dirs_in(join_path(r.omp, "sessions"))) files_in(d, is_jsonl, CLIAgent::OhMyPi, out);
  for (const auto& d : dirs_in(join_path(r.kimi_code, "sessions")))
    for (const auto& e : dirs_in(d)) files_in(e, [](std::string_view n) { return n == "state.json"; }, CLIAgent::Kimi, out);
  for (const auto& d : dirs_in(join_path(r.copilot, "session-state")))
    files_in(d, [](std::string_view n) { return n == "events.jsonl"; }, CLIAgent::Copilot, out);
  const std::string droid = join_path(r.factory, "sessions");
  files_in(droid, is_jsonl, CLIAgent::Droid, out);
  for (const auto& d : dirs_in(droid)) files_in(d, is_jsonl, CLIAgent::Droid, out);
  for (const auto& d : dirs_in(join_path(r.cursor, "chats")))
    for (const auto& e : dirs_in(d)) files_in(e, [](std::string_view n) { return n == "meta.json"; }, CLIAgent::Cursor, out);
  return out;
}

// Exposed for the OpenCode pass, which looks for its databases the same way.
void files_in_dir(const std::string& dir, const std::function<bool(std::string_view)>& test, std::vector<Found>& out) {
  files_in(dir, test, CLIAgent::OpenCode, out);
}

}  // namespace wexo::host::history
