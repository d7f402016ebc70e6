// Plain-text renderings that verbs put into a report's text: aligned tables, split trees and tab
// labels.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::json {
class Object;
class Value;
class Writer;
}  // namespace wexo::json
namespace wexo::model {
class PaneRecords;
struct PaneNode;
struct TabView;
}  // namespace wexo::model
namespace wexo::protocol::control {
struct PaneAgentState;
}  // namespace wexo::protocol::control

namespace wexo::cli::output {

using Row = std::vector<std::string>;

// Where output goes as it is formed, a piece at a time.
using Out = std::function<void(std::string_view)>;
// The cells of one row, valid during the call that hands them over.
using Cells = std::span<const std::string_view>;
// Hands each row of a table over to its argument, in order; run once for every pass over the rows.
using RowSource = std::function<void(const std::function<void(Cells)>&)>;

// Hands each of `rows` over to `each`, in order.
void each_row(const std::vector<Row>& rows, const std::function<void(Cells)>& each);

// The header line and one line per row. Columns are padded to their widest cell by display
// width and separated by two spaces; no line ends in white space. Cells past the last header
// widen nothing and are not padded. A cell's control characters, line feeds included, are shown
// escaped ("\u{1b}") and counted so.
std::string table(const std::vector<std::string_view>& headers, const std::vector<Row>& rows);
// The same table written through `out` a line at a time, keeping neither the rows nor their
// padding: the padded text may be far larger than its cells (one long cell widens every row).
// `rows` is run twice, to measure the columns and then to write the lines.
void write_table(const std::vector<std::string_view>& headers, const RowSource& rows, const Out& out);

// Hands values over to its argument one at a time, in order.
using ValueSource = std::function<void(const std::function<void(const json::Value&)>&)>;
// A `--json` report written as it is formed (Report::json_stream): an object of `head`'s members
// and then `key`, an array of the values of `elements`, each written and let go before the next
// is made.
std::function<void(json::Writer&, const std::function<void()>&)> json_list(json::Object head, std::string key,
                                                                            ValueSource elements);

// The text with the control characters of each line escaped ("\u{1b}"); the line feeds stay.
std::string visible_lines(std::string_view text);

// Appends a split tree, one line per node, indented two spaces per level: "h 50%" / "v 33%" for
// a split, "%ID  CWD" (the directory's control characters escaped; "%ID" without a known
// directory) for a leaf.
void render_node(std::string& out, const model::PaneNode& node, const model::PaneRecords& records, std::size_t level);
// The same, written through `out` a line at a time: a record that many leaves name shows once for
// each of them.
void render_node(const Out& out, const model::PaneNode& node, const model::PaneRecords& records, std::size_t level);

// PANE, AGENT, STATUS and MESSAGE of each agent state, in the given order; "no agents running"
// for none.
std::string agents_table(const std::vector<protocol::control::PaneAgentState>& states);

// The last component of a path written with '/' or '\' separators; the whole text when it has
// none (only separators, or nothing).
std::string_view path_leaf(std::string_view path);

// A tab's short label: its name; else its program title without a "user@host:" prefix (the last
// component of a path, or at most 40 characters); else its agent's display name; else the last
// component of its working directory; else its first pane's title; else "-".
std::string tab_label(const model::TabView& view);

}  // namespace wexo::cli::output
