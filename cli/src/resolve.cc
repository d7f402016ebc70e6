#include "resolve.h"

namespace wexo::cli {
namespace {

// The context's value for a verb given no address: the value, nothing, or the error.
Result<std::optional<std::string_view>> from_context(const std::optional<std::string>& value, Fallback fallback) {
  switch (fallback) {
    case Fallback::Context:
      if (!value) return fail(address::not_in_a_shell());
      return std::optional<std::string_view>(*value);
    case Fallback::ContextIfSet:
    case Fallback::ContextIfId:
      if (!value) return std::nullopt;
      return std::optional<std::string_view>(*value);
    case Fallback::None:
      break;
  }
  return std::nullopt;
}

Result<Target> panes(const Address& address, const Context& context) {
  Target t;
  for (std::string_view text : address.texts) t.panes.push_back(WEXO_TRY(address::parse_pane(text)));
  if (!address.texts.empty() || address.fallback == Fallback::None) return t;
  if (address.fallback != Fallback::Context && !context.pane) return t;
  PaneId id = WEXO_TRY(address::pane_from_env(std::nullopt, context));
  t.panes.push_back(id);
  return t;
}

}  // namespace

Result<Target> resolve(TargetKind kind, const Address& address, const Context& context) {
  std::optional<std::string_view> given;
  if (!address.texts.empty()) given = address.texts.front();
  Target t;
  switch (kind) {
    case TargetKind::None:
      break;
    case TargetKind::Pane:
      return panes(address, context);
    case TargetKind::Tab:
      // The context names no tab: a tab is always given.
      if (!given) given = WEXO_TRY(from_context(std::nullopt, address.fallback));
      if (given) t.tab = WEXO_TRY(address::parse_tab(*given));
      break;
    case TargetKind::Workspace: {
      if (!given) given = WEXO_TRY(from_context(context.ws, address.fallback));
      if (!given) break;
      WorkspaceAddress ws = address::parse_workspace(*given);
      // `run` files its pane into the context's workspace only when that names one by id.
      bool context_name = address.texts.empty() && address.fallback == Fallback::ContextIfId &&
                          std::holds_alternative<WorkspaceName>(ws);
      if (!context_name) t.workspace = std::move(ws);
      break;
    }
  }
  return t;
}

}  // namespace wexo::cli
