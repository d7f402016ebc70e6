// Pane descriptions and the server's version record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/pane_info.h"
#include "record_cases.h"

namespace wexo::protocol {
namespace {

// Reads pane descriptions and version records from JSON, each row naming the reader, the input and
// the debug text or error it must give. Both records are accepted as an object or as an array in
// member order. Absent members take defaults, but alive and protocol must be given. Null suits an
// optional member such as cwd and is refused for title and build.
const std::vector<RecordCase> kPanes = {
    {dec<records::PaneInfo>, R"({"pane_id":1,"cwd":null,"alive":true})",
     R"(PaneInfo { pane_id: 1, cwd: None, title: "", osc_title: None, alive: true, owner: None })"},
    {dec<records::PaneInfo>, R"({"pane_id":1,"title":null,"alive":true})", "error: invalid type: null, expected a string"},
    {dec<records::PaneInfo>, R"([1,"/w","t","vim",false])",
     R"(PaneInfo { pane_id: 1, cwd: Some("/w"), title: "t", osc_title: Some("vim"), alive: false, owner: None })"},
    {dec<records::PaneInfo>, R"([1,null,"",null])", "error: invalid length 4, expected struct PaneInfo with 6 elements"},
    {dec<records::PaneInfo>, "[1,2]", "error: invalid type: integer `2`, expected path string"},
    {dec<records::DaemonVersion>, "[6]", R"(DaemonVersion { protocol: 6, build: "", features: [], instance: "" })"},
    {dec<records::DaemonVersion>, "{}", "error: missing field `protocol`"},
    {dec<records::DaemonVersion>, R"({"protocol":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
    {dec<records::DaemonVersion>, R"({"protocol":6,"build":null})", "error: invalid type: null, expected a string"},
};

// An array may stop early once the required members are there. With alive as its fifth element,
// five elements leave owner as None, while four are refused and the error names the full count of
// 6.
TEST(PaneRecords, ReadAndRefusals) { run(kPanes); }

}  // namespace
}  // namespace wexo::protocol
