// The writing and debug text of control requests, and what the table of their variants says of
// each; reading is control_request.cc's, so that each file instantiates half the engine.
#include "protocol/control_request.h"

#include <array>

#include "json/record.h"
#include "protocol/control_request_schema.h"

namespace wexo::protocol::control {

namespace {

using Codec = json::TaggedCodec<ControlRequest>;

// Seconds a call waits for each variant's reply, in declaration order: long for bulk file work,
// git and discovery, medium for file edits, attachments and layout edits, short otherwise.
constexpr auto kDeadlineSecs = std::to_array<std::uint8_t>({
    5,                               // ping
    5,  5,  5,  5,                   // read_dir, stat, exists, canonicalize
    30, 20, 30, 30,                  // read_file, search, search_content, write_file
    10, 10, 10, 10,                  // create_file_new, create_dir, rename, remove
    5,                               // repo_root
    20, 20, 20, 20,                  // git, git_stream, shells, agent_sessions
    5,  5,  5,                       // watch_open, watch_set, watch_close
    10, 10,                          // workspace_attach, workspace_detach
    5,                               // gui_open
    10, 10, 10, 10, 10, 10, 10,      // machine_get … workspace_set_active_tab
    10, 10, 10, 10, 10, 10, 10,      // tab_create … tab_set_group
    10, 10,                          // workspace_set_groups, tab_set_hibernated
    10, 10, 10, 10, 10,              // pane_split … pane_replace
    5,  5,  5,  5,                   // agent_states, pane_procs, routes, status
});
static_assert(kDeadlineSecs.size() == std::variant_size_v<ControlRequest::variant>);

}  // namespace

std::string_view ControlRequest::name() const {
  return json::detail::with_index<Codec::N>(index(), [](auto I) -> std::string_view {
    using A = typename Codec::template Alt<I>;
    if constexpr (json::RecordType<A>) {
      return json::schema<A>.name;
    } else {
      return Codec::decl(I).debug;
    }
  });
}

std::chrono::seconds ControlRequest::default_deadline() const { return std::chrono::seconds(kDeadlineSecs[index()]); }

}  // namespace wexo::protocol::control

WEXO_JSON_DEFINE_WRITE(protocol::control::ControlRequest);
