// Every include in the library points down: a file of a layer includes only its own layer's
// headers and those of the layers its wexo_layer() line in CMakeLists.txt names after USES.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// layer -> the layers it may use, from the wexo_layer() calls.
std::map<std::string, std::set<std::string>> layer_table() {
  std::map<std::string, std::set<std::string>> table;
  std::string cmake = slurp(fs::path(WEXO_SOURCE_DIR) / "CMakeLists.txt");
  std::regex call(R"(\nwexo_layer\((\w+)([^)]*)\))");
  for (auto it = std::sregex_iterator(cmake.begin(), cmake.end(), call); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    std::istringstream words((*it)[2].str());
    std::set<std::string> uses;
    std::string w;
    bool in_uses = false;
    while (words >> w) {
      if (w == "USES" || w == "PACKAGES") {
        in_uses = w == "USES";
        continue;
      }
      if (in_uses) uses.insert(w);
    }
    table[name] = uses;
  }
  return table;
}

TEST(Layering, EveryLayerFolderIsDeclared) {
  auto table = layer_table();
  ASSERT_GE(table.size(), 5u);
  for (const auto& e : fs::directory_iterator(fs::path(WEXO_SOURCE_DIR) / "core/src")) {
    if (e.is_directory()) {
      EXPECT_TRUE(table.count(e.path().filename().string())) << e.path();
    }
  }
  for (const auto& [layer, uses] : table)
    for (const auto& u : uses) EXPECT_TRUE(table.count(u)) << layer << " uses an unknown layer " << u;
}

TEST(Layering, IncludesPointDown) {
  auto table = layer_table();
  std::regex include(R"(#include\s+"(\w+)/)");
  size_t checked = 0;
  for (const auto& [layer, uses] : table) {
    fs::path dir = fs::path(WEXO_SOURCE_DIR) / "core/src" / layer;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string text = slurp(e.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1];
        ++checked;
        EXPECT_TRUE(target == layer || uses.count(target))
            << fs::relative(e.path(), WEXO_SOURCE_DIR).string() << " (layer " << layer << ") includes "
            << (*it)[0].str() << "...";
      }
    }
  }
  EXPECT_GT(checked, 100u);
}

}  // namespace
