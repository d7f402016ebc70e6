// Every include in the library and the programs points down and stays out of other modules' insides:
// - a file of a layer (core/src/<layer>/) includes its own layer's headers and those of the layers
//   its wexo_layer() line in CMakeLists.txt names after USES;
// - a program's file (cli/src/, updater/src/) includes its own headers and those of the layers its
//   library links in the program's CMakeLists.txt (wexo_core_static: every layer; wexo_<layer>:
//   that layer), which the build holds it to as well;
// - within a layer whose concerns are folders in one order (protocol/: pane/, route/, control/), a
//   file of one of them includes the layer's top and the folders before its own, and the top none
//   of them;
// - no include there climbs out of its folder with "../";
// - a header named *_internal.h belongs to its folder: only the files beside it include it, the
//   tests of its layer or program (core/tests/<layer>/, <program>/tests/), and the fuzz targets
//   (fuzz/*_fuzz.cc), which may look inside as tests do: a parser is fuzzed fastest on its own.
//   This holds for every other file of the tree: the stand-in server and benchmarks too.
// Each folder of core/src shows its interface and only that: its interface is the headers that code
// of other folders includes (anywhere in the tree but its layer's tests), with the folder's headers
// those include; every other header of the folder is named *_internal.h, and none of those is
// reached through the interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The words of each call `name(first ...)` in a CMake text, keyed by the first.
std::map<std::string, std::vector<std::string>> calls(const std::string& cmake, const std::string& name) {
  std::map<std::string, std::vector<std::string>> out;
  const std::regex call("\n\\s*" + name + R"(\((\w+)([^)]*)\))");
  for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), call); it != std::sregex_iterator(); ++it) {
    std::istringstream text((*it)[2].str());
    std::vector<std::string> words;
    for (std::string w; text >> w;) words.push_back(w);
    out[(*it)[1]] = words;
  }
  return out;
}

struct Program {
  std::string dir;               // cli, updater
  std::set<std::string> uses;    // the layers its library links
  std::set<std::string> own;     // the folders of its src/, which its includes name first
};

struct Tree {
  std::map<std::string, std::set<std::string>> layers;  // layer -> the layers it may use
  std::map<std::string, Program> programs;              // by folder
  // layer -> its folders in order, each using only the layer's top and the folders before it
  std::map<std::string, std::vector<std::string>> ordered;
};

// The layers whose concerns are folders in one order, lowest first.
const std::map<std::string, std::vector<std::string>> kOrderedFolders = {
    {"protocol", {"pane", "route", "control"}},
};

// A program's layers from the target_link_libraries() line of its library.
Program program(const std::string& dir, const std::string& library, const Tree& tree) {
  Program p{dir, {}, {}};
  const auto links = calls(slurp(fs::path(WEXO_SOURCE_DIR) / dir / "CMakeLists.txt"), "target_link_libraries");
  if (auto line = links.find(library); line != links.end()) {
    for (const std::string& w : line->second) {
      if (w == "wexo_core_static" || w == "wexo_core") {
        for (const auto& [layer, uses] : tree.layers) p.uses.insert(layer);
      } else if (w.starts_with("wexo_") && tree.layers.count(w.substr(5))) {
        p.uses.insert(w.substr(5));
      }
    }
  }
  for (const auto& e : fs::directory_iterator(fs::path(WEXO_SOURCE_DIR) / dir / "src"))
    if (e.is_directory()) p.own.insert(e.path().filename().string());
  return p;
}

const Tree& tree() {
  static const Tree t = [] {
    Tree t;
    for (auto& [name, words] : calls(slurp(fs::path(WEXO_SOURCE_DIR) / "CMakeLists.txt"), "wexo_layer")) {
      std::set<std::string> uses;
      bool in_uses = false;
      for (const std::string& w : words) {
        if (w == "USES" || w == "PACKAGES") {
          in_uses = w == "USES";
        } else if (in_uses) {
          uses.insert(w);
        }
      }
      t.layers[name] = uses;
    }
    t.programs["cli"] = program("cli", "wexo_cli", t);
    t.programs["updater"] = program("updater", "wexo_updater_lib", t);
    t.ordered = kOrderedFolders;
    return t;
  }();
  return t;
}

std::string first_folder(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string parent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Why `file` (relative to the source tree, with "/") may not include `target` (the text between
// the quotes or brackets), or nothing where it may.
// A fuzz target's own file (its support files are not targets).
bool is_fuzz_target(const std::string& file) { return file.starts_with("fuzz/") && file.ends_with("_fuzz.cc"); }

std::optional<std::string> refusal(const Tree& t, const std::string& file, const std::string& target, bool quoted) {
  const std::string top = first_folder(file);
  const std::string second = first_folder(file.substr(top.size() + 1));
  // The module the file is of: a layer's (core/src/<layer>) or a program's (<program>/src) code,
  // or their tests.
  const bool library = top == "core" && second == "src";
  const bool is_program = t.programs.count(top) && second == "src";
  const std::string layer = (top == "core" && (second == "src" || second == "tests"))
                                ? first_folder(file.substr(top.size() + second.size() + 2))
                                : std::string();
  const Program* prog = t.programs.count(top) ? &t.programs.at(top) : nullptr;

  if ((library || is_program) && target.find("../") != std::string::npos) return "climbs out of its folder";

  const std::string folder = first_folder(target);
  // Where the header is: a program's own folder, a layer's, or (no folder) beside the file.
  std::string home;
  if (folder.empty()) {
    home = parent(file);
  } else if (prog && prog->own.count(folder)) {
    home = top + "/src/" + parent(target);
  } else if (t.layers.count(folder)) {
    home = "core/src/" + parent(target);
  }

  if (library && !folder.empty() && (quoted || t.layers.count(folder)) && folder != layer &&
      (!t.layers.count(layer) || !t.layers.at(layer).count(folder)))
    return "layer " + layer + " may not use " + folder;
  if (is_program && !folder.empty() && (quoted || t.layers.count(folder)) && !prog->own.count(folder) &&
      !prog->uses.count(folder))
    return "the program " + top + " does not link the layer " + folder;

  // Between the ordered folders of a layer: by rank, 0 for the layer's top, 1 for its first folder.
  if (library && folder == layer && t.ordered.count(layer)) {
    const std::vector<std::string>& order = t.ordered.at(layer);
    const auto rank = [&](const std::string& path) {  // path below the layer's folder
      const std::string sub = first_folder(path);
      if (sub.empty()) return std::ptrdiff_t{0};
      const auto at = std::find(order.begin(), order.end(), sub);
      return at == order.end() ? std::ptrdiff_t{-1} : at - order.begin() + 1;
    };
    const std::string prefix = "core/src/" + layer + "/";
    const auto from = rank(file.substr(prefix.size())), to = rank(target.substr(layer.size() + 1));
    if (from < 0 || to < 0) return "a folder of " + layer + " that its order does not name";
    if (to > from)
      return (from == 0 ? layer + "'s top" : layer + "/" + order[from - 1] + "/") + " may not use " + layer + "/" +
             order[to - 1] + "/";
  }

  if (target.ends_with("_internal.h") && !home.empty() && parent(file) != home) {
    // The tests of the module the header belongs to.
    const std::string module_top = first_folder(home);
    const std::string rest = home.substr(module_top.size() + 1);
    const std::string tests = module_top == "core" ? "core/tests/" + first_folder(rest.substr(4) + "/") + "/"
                                                   : module_top + "/tests/";
    if (!file.starts_with(tests) && !is_fuzz_target(file)) return "the inside of " + home + " is its own";
  }
  return std::nullopt;
}

struct Include {
  std::string target;
  bool quoted;
};

std::vector<Include> includes(const std::string& text) {
  std::vector<Include> out;
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, include)) out.push_back({m[2], m[1] == "\""});
  }
  return out;
}

// The header an include names, relative to the source tree, or nothing where it is not a layer's:
// "<layer>/..." is under core/src, a bare name is beside the file.
std::string header_of(const Tree& t, const std::string& file, const std::string& target) {
  if (target.find("../") != std::string::npos) return {};
  const std::string folder = first_folder(target);
  if (folder.empty()) return parent(file) + "/" + target;
  if (t.layers.count(folder)) return "core/src/" + target;
  return {};
}

// Why a layer's header breaks the one rule of interfaces, by header. `headers` are the layers'
// headers; `edges` are (including file, included header) pairs over the whole tree.
std::map<std::string, std::string> interface_faults(const std::set<std::string>& headers,
                                                    const std::vector<std::pair<std::string, std::string>>& edges) {
  const auto layer_tests = [](const std::string& header) {
    const std::string rest = header.substr(std::string("core/src/").size());
    return "core/tests/" + first_folder(rest) + "/";
  };
  // Included from another folder: the interface's roots.
  std::set<std::string> shown;
  for (const auto& [file, header] : edges)
    if (headers.count(header) && parent(file) != parent(header) && !file.starts_with(layer_tests(header)) &&
        !is_fuzz_target(file))
      shown.insert(header);
  // What those headers include beside them is shown as well.
  std::map<std::string, std::string> through;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [file, header] : edges) {
      if (shown.count(file) && headers.count(header) && parent(file) == parent(header) && !shown.count(header)) {
        shown.insert(header);
        through[header] = file;
        grew = true;
      }
    }
  }
  std::map<std::string, std::string> faults;
  for (const std::string& h : headers) {
    const bool internal = h.ends_with("_internal.h");
    if (internal && through.count(h)) {
      faults[h] = "is shown through " + through.at(h) + ", which other folders include";
    } else if (!internal && !shown.count(h)) {
      faults[h] = "no other folder includes it: name it *_internal.h";
    }
  }
  return faults;
}

// Every source file of the tree (relative to it, with "/") with its includes.
std::vector<std::pair<std::string, std::vector<Include>>> tree_files() {
  const fs::path root(WEXO_SOURCE_DIR);
  std::vector<std::pair<std::string, std::vector<Include>>> out;
  for (const char* dir : {"core", "cli", "updater", "testing", "bench", "fuzz"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      out.emplace_back(fs::relative(e.path(), root).generic_string(), includes(slurp(e.path())));
    }
  }
  return out;
}

TEST(Layering, EveryLayerFolderIsDeclared) {
  const Tree& t = tree();
  ASSERT_GE(t.layers.size(), 5u);
  for (const auto& e : fs::directory_iterator(fs::path(WEXO_SOURCE_DIR) / "core/src")) {
    if (e.is_directory()) {
      EXPECT_TRUE(t.layers.count(e.path().filename().string())) << e.path();
    }
  }
  for (const auto& [layer, uses] : t.layers)
    for (const auto& u : uses) EXPECT_TRUE(t.layers.count(u)) << layer << " uses an unknown layer " << u;
  // Each program's library links layers, read from its CMakeLists.txt.
  for (const auto& [dir, p] : t.programs) EXPECT_TRUE(p.uses.count("base")) << dir;
  // A layer with ordered folders names each of them in its order.
  for (const auto& [layer, order] : t.ordered) {
    ASSERT_TRUE(t.layers.count(layer)) << layer;
    std::set<std::string> folders;
    for (const auto& e : fs::directory_iterator(fs::path(WEXO_SOURCE_DIR) / "core/src" / layer))
      if (e.is_directory()) folders.insert(e.path().filename().string());
    EXPECT_EQ(folders, std::set<std::string>(order.begin(), order.end())) << layer;
  }
}

TEST(Layering, TheRulesRefuseWhatTheySay) {
  Tree t;
  t.layers = {{"base", {}}, {"json", {"base"}}, {"host", {"base", "json"}}};
  t.programs["cli"] = {"cli", {"base", "json", "host"}, {"commands"}};
  t.programs["updater"] = {"updater", {"base"}, {}};
  t.layers["protocol"] = {"base"};
  t.ordered["protocol"] = {"pane", "route", "control"};
  const struct {
    std::string file, target;
    bool quoted, refused;
  } cases[] = {
      {"core/src/host/git.cc", "json/value.h", true, false},
      {"core/src/json/value.cc", "host/git.h", true, true},             // points up
      {"core/src/json/value.cc", "host/git.h", false, true},            // in brackets too
      {"core/src/json/value.cc", "fmt/format.h", false, false},         // not the project's
      {"core/src/host/git.cc", "../json/value.h", true, true},          // climbs out
      {"cli/src/commands/ls.cc", "commands/pane.h", true, false},
      {"cli/src/commands/ls.cc", "host/git.h", true, false},
      {"updater/src/install.cc", "base/posix.h", true, false},
      {"updater/src/install.cc", "json/value.h", true, true},           // not linked
      {"updater/src/install.cc", "../cli/src/cli.h", true, true},
      {"core/src/host/search/engine.cc", "host/search/engine_internal.h", true, false},
      {"core/src/host/search/engine.cc", "engine_internal.h", true, false},
      {"core/src/host/git.cc", "host/search/engine_internal.h", true, true},  // beside it, not in it
      {"core/tests/host/search_test.cc", "host/search/engine_internal.h", true, false},
      {"core/tests/json/value_test.cc", "host/search/engine_internal.h", true, true},
      {"cli/src/output.cc", "host/search/engine_internal.h", true, true},
      {"testing/server/main.cc", "host/search/engine_internal.h", true, true},
      {"cli/tests/ls_test.cc", "commands/table_internal.h", true, false},
      {"updater/tests/x_test.cc", "host/search/engine_internal.h", true, true},
      {"fuzz/search_fuzz.cc", "host/search/engine_internal.h", true, false},
      {"fuzz/fuzz_support.cc", "host/search/engine_internal.h", true, true},
      // The ordered folders of a layer: down to the top and earlier folders, within a folder, never up.
      {"core/src/protocol/route/route.cc", "protocol/pane/pane_connect.h", true, false},
      {"core/src/protocol/control/control_reply.cc", "protocol/route/route.h", true, false},
      {"core/src/protocol/control/control_reply.cc", "protocol/frame.h", true, false},
      {"core/src/protocol/pane/client_msg.cc", "protocol/pane/procs.h", true, false},
      {"core/src/protocol/pane/client_msg.cc", "kind_table_internal.h", true, false},
      {"core/src/protocol/pane/client_msg.cc", "protocol/route/route.h", true, true},
      {"core/src/protocol/route/route.cc", "protocol/control/control_reply.h", true, true},
      {"core/src/protocol/frame.cc", "protocol/pane/procs.h", true, true},
      {"core/src/protocol/pane/client_msg.cc", "protocol/stream/stream.h", true, true},  // not in the order
      {"core/tests/protocol/pane/daemon_msg_test.cc", "protocol/control/control_reply.h", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(t, c.file, c.target, c.quoted).has_value(), c.refused) << c.file << " includes " << c.target;
}

TEST(Layering, IncludesPointDownAndStayOutOfOtherInsides) {
  const Tree& t = tree();
  size_t checked = 0;
  for (const auto& [file, incs] : tree_files()) {
    for (const Include& inc : incs) {
      ++checked;
      if (auto why = refusal(t, file, inc.target, inc.quoted)) ADD_FAILURE() << file << " includes " << inc.target << ": " << *why;
    }
  }
  EXPECT_GT(checked, 1000u);
}

TEST(Layering, TheInterfaceRuleRefusesWhatItSays) {
  const std::set<std::string> headers = {
      "core/src/json/value.h",          "core/src/json/arena.h",  "core/src/json/scan_internal.h",
      "core/src/json/unused.h",         "core/src/json/tested.h", "core/src/json/leaked_internal.h",
      "core/src/json/inner_internal.h", "core/src/json/rooted_internal.h", "core/src/json/deep_internal.h",
      "core/src/json/fuzzed.h",
  };
  const std::vector<std::pair<std::string, std::string>> edges = {
      {"core/src/host/git.cc", "core/src/json/value.h"},
      {"core/src/json/value.h", "core/src/json/arena.h"},           // shown through value.h
      {"core/src/json/value.cc", "core/src/json/scan_internal.h"},
      {"core/tests/json/value_test.cc", "core/src/json/tested.h"},  // its own tests only
      {"core/src/json/arena.h", "core/src/json/leaked_internal.h"},
      {"core/src/json/scan_internal.h", "core/src/json/inner_internal.h"},
      // A fuzz target looks inside as tests do: what it includes is shown to nobody.
      {"fuzz/json_fuzz.cc", "core/src/json/rooted_internal.h"},
      {"core/src/json/rooted_internal.h", "core/src/json/deep_internal.h"},
      {"fuzz/json_fuzz.cc", "core/src/json/fuzzed.h"},
  };
  const auto faults = interface_faults(headers, edges);
  const struct {
    std::string header;
    bool fault;
  } cases[] = {
      {"core/src/json/value.h", false},           {"core/src/json/arena.h", false},
      {"core/src/json/scan_internal.h", false},   {"core/src/json/inner_internal.h", false},
      {"core/src/json/rooted_internal.h", false}, {"core/src/json/unused.h", true},
      {"core/src/json/tested.h", true},           {"core/src/json/leaked_internal.h", true},
      {"core/src/json/deep_internal.h", false},   {"core/src/json/fuzzed.h", true},
  };
  for (const auto& c : cases) EXPECT_EQ(faults.count(c.header) == 1, c.fault) << c.header;
}

TEST(Layering, EveryFolderShowsItsInterfaceAndMarksTheRestInternal) {
  const Tree& t = tree();
  std::set<std::string> headers;
  std::vector<std::pair<std::string, std::string>> edges;
  for (const auto& [file, incs] : tree_files()) {
    if (file.starts_with("core/src/") && file.ends_with(".h")) headers.insert(file);
    for (const Include& inc : incs)
      if (std::string h = header_of(t, file, inc.target); !h.empty()) edges.emplace_back(file, h);
  }
  ASSERT_GT(headers.size(), 100u);
  for (const auto& [header, why] : interface_faults(headers, edges)) ADD_FAILURE() << header << ": " << why;
}

}  // namespace
