// The per-tab summary from which every listing takes a tab's label, and the two title filters.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sorted_index.h"
#include "records/cli_agent.h"
#include "model/machine.h"

namespace wexo::model {

// What a tab's label is taken from. The texts are pieces of the view it came from and live no
// longer than that view.
struct TabLabel {
  enum class Kind : std::uint8_t { Name, Title, Agent, Cwd, PaneTitle, Empty };
  Kind kind = Kind::Empty;
  std::string_view text;                            // Name, Title, Cwd, PaneTitle
  records::CLIAgent agent = records::CLIAgent::Claude;  // Agent

  bool operator==(const TabLabel&) const = default;
};

// A copy of what one tab and its panes say about themselves. The "first" pane is the first of
// the tab's leaves (in tree order) that has a record; the "title" pane is the first such pane
// running an agent, else the first pane.
struct TabView {
  std::optional<std::string> name;       // the tab's name
  std::string first_title;               // the first pane's title; empty without a record
  std::optional<std::string> osc_title;  // the title pane's program title
  std::optional<std::string> cwd;        // the first pane's working directory
  std::optional<records::CLIAgent> agent;  // the title pane's agent

  // The first of: the trimmed name; the trimmed program title without its status marks; the
  // agent; the trimmed working directory; the trimmed first pane title; else Empty. A text that
  // is empty after trimming counts as absent.
  TabLabel label() const;

  bool operator==(const TabView&) const = default;
};

// The pane records of a snapshot by id, indexed once for a whole listing; of two records with the
// same id the earlier one counts. The records stay where they are and must outlive the index.
class PaneRecords {
 public:
  explicit PaneRecords(std::span<const PaneRecord> panes);
  const PaneRecord* find(PaneId id) const {
    const PaneRecord* const* found = index_.find(id);
    return found ? *found : nullptr;
  }

 private:
  SortedIndex<PaneId, const PaneRecord*> index_;
};

// The view of one tab. A pane id without a record in `panes` is skipped; of two records with the
// same id the earlier one counts.
TabView tab_view_of(const Tab& tab, const PaneRecords& panes);
// One view per tab of `ws`, in tab order. A pane id without a record in `panes` is skipped; of
// two records with the same id the earlier one counts.
std::vector<TabView> tab_views_of(const Workspace& ws, const PaneRecords& panes);
std::vector<TabView> tab_views_of(const Workspace& ws, std::span<const PaneRecord> panes);

// Drops leading status marks (U+25D0..U+25D3, U+2733, braille patterns U+2800..U+28FF), each
// with its joiners and variation selectors, when white space follows the mark. Returns a suffix
// of `title`.
std::string_view strip_status_mark(std::string_view title);

// Drops a leading "user@host:" prefix: when the text before the first colon holds an '@',
// returns what follows that colon without its leading white space, unless what follows is all
// ASCII digits (a port), in which case the title stays whole. Returns a piece of `title`.
std::string_view strip_host_prefix(std::string_view title);

}  // namespace wexo::model
