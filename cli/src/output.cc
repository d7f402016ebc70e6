/*
 * Forms tables, split trees, tab labels and streamed JSON lists from model and protocol data.
 * Tables run through `write_table`, which measures the rows in a first pass and renders them in a
 * second, both judging a cell by `shows_as_is` so that measured and written widths agree. Tables
 * and trees hand each line to a callback as soon as it is formed, and their string forms are thin
 * wrappers that append those lines. No state is kept between calls.
 */
#include "output.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/unicode.h"
#include "json/value.h"
#include "json/writer.h"
#include "model/machine.h"
#include "model/pane_node.h"
#include "model/tab_view.h"
#include "protocol/control/control_reply.h"
#include "records/cli_agent_names.h"

namespace wexo::cli::output {
namespace {

// Whether a cell shows as it is: valid UTF-8 without a control character (C0, DEL, or C1, whose
// form is 0xC2 and a byte below 0xA0). Most cells are, and are measured and written without a
// copy.
bool shows_as_is(std::string_view cell) {
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const auto b = static_cast<unsigned char>(cell[i]);
    if (b < 0x20 || b == 0x7f) return false;
    // A 0xC2 as the last byte has no successor to test; it is a cut-off sequence, which the UTF-8
    // check below refuses. "©" (0xC2 0xA9) passes, its second byte being 0xA0 or more.
    if (b == 0xc2 && i + 1 < cell.size() && static_cast<unsigned char>(cell[i + 1]) < 0xa0) return false;
  }
  return unicode::is_valid_utf8(cell);
}

// The display width of a cell as a line shows it: the server's texts keep to their lines, their
// control characters escaped.
std::size_t shown_width(std::string_view cell) {
  return shows_as_is(cell) ? unicode::display_width(cell) : unicode::display_width(escape_controls(cell));
}

// Headers come with `escape` false and row cells with true; the flag must match how `widths` was
// measured, or the columns shift. `line` is overwritten on each call, so one buffer serves a whole
// table.
template <class Cells>
void render_row(std::string& line, const Cells& cells, const std::vector<std::size_t>& widths, bool escape) {
  line.clear();
  std::size_t i = 0;
  for (const auto& raw : cells) {
    if (i > 0) line += "  ";
    const std::size_t at = line.size();
    if (escape && !shows_as_is(raw)) {
      line += escape_controls(raw);
    } else {
      line += raw;
    }
    const std::size_t width = i < widths.size() ? widths[i] : 0;
    // Measured on what was just appended, after escaping, because display width is neither bytes
    // nor characters: a cell shown 3 wide in a column of 8 gets 5 spaces.
    const std::size_t used = unicode::display_width(std::string_view(line).substr(at));
    if (used < width) line.append(width - used, ' ');
    ++i;
  }
  // Takes off the padding of the last column, and of empty cells before it; white space that ends
  // the last cell goes with it.
  line.resize(unicode::trim_end(line).size());
  line += '\n';
}

}  // namespace

void write_table(const std::vector<std::string_view>& headers, const RowSource& rows, const Out& out) {
  std::vector<std::size_t> widths;
  for (std::string_view h : headers) widths.push_back(unicode::display_width(h));
  // `rows` must hand over the same cells in both passes: a wider cell met only in the second would
  // push its line out of the columns.
  rows([&](Cells cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], shown_width(cells[i]));
  });
  // One line at a time, in a buffer that grows to the widest line.
  std::string line;
  render_row(line, headers, widths, false);
  out(line);
  rows([&](Cells cells) {
    render_row(line, cells, widths, true);
    out(line);
  });
}

void each_row(const std::vector<Row>& rows, const std::function<void(Cells)>& each) {
  std::vector<std::string_view> cells;
  for (const Row& row : rows) {
    cells.assign(row.begin(), row.end());
    each(cells);
  }
}

std::string table(const std::vector<std::string_view>& headers, const std::vector<Row>& rows) {
  std::string text;
  write_table(
      headers, [&](const std::function<void(Cells)>& each) { each_row(rows, each); },
      [&](std::string_view line) { text += line; });
  return text;
}

std::function<void(json::Writer&, const std::function<void()>&)> json_list(json::Object head, std::string key,
                                                                            ValueSource elements) {
  // The lambda owns `head`, `key` and `elements`, so it may be run after this call has returned;
  // the writer and `flush` are only borrowed while it runs.
  return [head = std::move(head), key = std::move(key), elements = std::move(elements)](
             json::Writer& w, const std::function<void()>& flush) {
    w.begin_object();
    for (const auto& [name, value] : head) {
      w.key(name);
      w.value(value);
    }
    w.key(key);
    w.begin_array();
    elements([&](const json::Value& element) {
      w.value(element);
      flush();
    });
    w.end_array();
    w.end_object();
  };
}

std::string visible_lines(std::string_view text) {
  std::string out;
  for (;;) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    if (shows_as_is(line)) {
      out += line;
    } else {
      out += escape_controls(line);
    }
    // The test comes after the line is written, so a final line feed is kept: "a\n" gives "a", the
    // feed, then an empty last line.
    if (lf == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(lf + 1);
  }
}

void render_node(const Out& out, const model::PaneNode& node, const model::PaneRecords& records, std::size_t level) {
  const std::string indent(2 * level, ' ');
  if (const auto* split = std::get_if<model::PaneSplit>(&node)) {
    // For example, a ratio of 0.125 gives 12.5 and prints "12%", while 0.375 gives 37.5 and prints
    // "38%".
    const float percent = split->ratio * 100.0f;
    // No decimals, rounded to nearest with an exact tie going to the even integer.
    out(fmt::format("{}{} {:.0f}%\n", indent, split->axis == model::Axis::Horizontal ? 'h' : 'v', percent));
    render_node(out, *split->a, records, level + 1);
    render_node(out, *split->b, records, level + 1);
    return;
  }
  const model::PaneId id = std::get<model::PaneLeaf>(node).pane;
  const model::PaneRecord* record = records.find(id);
  if (record != nullptr && record->cwd) {
    out(fmt::format("{}%{}  {}\n", indent, id, escape_controls(*record->cwd)));
  } else {
    out(fmt::format("{}%{}\n", indent, id));
  }
}

void render_node(std::string& out, const model::PaneNode& node, const model::PaneRecords& records, std::size_t level) {
  render_node([&](std::string_view line) { out += line; }, node, records, level);
}

std::string_view path_leaf(std::string_view path) {
  // "/srv/app/" loses its trailing "/" and gives "app"; "//" is stripped to nothing, so `leaf` is
  // empty and the whole text comes back. The result is a view into `path` and lives no longer than
  // its text.
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const auto cut = rest.find_last_of("/\\");
  std::string_view leaf = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  return leaf.empty() ? path : leaf;
}

std::string tab_label(const model::TabView& view) {
  using Kind = model::TabLabel::Kind;
  const model::TabLabel label = view.label();
  switch (label.kind) {
    case Kind::Name:
    case Kind::PaneTitle:
      return std::string(label.text);
    case Kind::Title: {
      const std::string_view title = model::strip_host_prefix(label.text);
      if (title.starts_with('/') || title.starts_with('~')) return std::string(path_leaf(title));
      constexpr std::size_t kMax = 40;
      if (unicode::char_count(title) <= kMax) return std::string(title);
      std::string cut;
      // A title of 40 characters was returned whole above; one of 41 keeps its first 39 and gets
      // the ellipsis, so the result is 40 again. Counting scalars avoids splitting a UTF-8
      // sequence.
      std::size_t kept = 0;
      unicode::for_each_scalar(title, [&](char32_t c) {
        if (kept++ < kMax - 1) unicode::append_utf8(cut, c);
      });
      return cut + "…";
    }
    case Kind::Agent:
      return std::string(records::display_name(label.agent));
    case Kind::Cwd:
      return std::string(path_leaf(label.text));
    case Kind::Empty:
      break;
  }
  return "-";
}

// The statuses' wire names, in declaration order.
constexpr std::string_view kStatusNames[] = {"idle", "working", "waiting", "done"};

std::string agents_table(const std::vector<protocol::control::PaneAgentState>& states) {
  if (states.empty()) return "no agents running\n";
  std::vector<Row> rows;
  for (const auto& s : states) {
    // The status value indexes `kStatusNames` directly, so a status added to the enum needs its
    // name there in the same position.
    rows.push_back({fmt::format("%{}", s.pane_id), s.agent ? unicode::to_lower(records::wire_name(*s.agent)) : "-",
                    std::string(kStatusNames[static_cast<std::size_t>(s.state.status)]), s.state.message.value_or("-")});
  }
  return table({"PANE", "AGENT", "STATUS", "MESSAGE"}, rows);
}

}  // namespace wexo::cli::output
