// The nesting check: once the whole pattern is read, so that a fault of form anywhere in it comes
// first. Groups, repetitions, concatenations, alternations, bracketed classes, class unions and
// set operations each make a level; the first place past the limit in reading order is the one
// reported. The walk keeps its own stack, as the tree it is there to refuse may be far deeper
// than the machine's.
#include <vector>

#include "regex/ast_internal.h"

namespace wexo::regex::ast {

namespace {

bool makes_level(Kind kind) {
  switch (kind) {
    case Kind::Group:
    case Kind::Repeat:
    case Kind::Concat:
    case Kind::Alternation:
    case Kind::Class:
    case Kind::Union:
    case Kind::SetOp: return true;
    default: return false;
  }
}

}  // namespace

std::optional<PatternError> check_nesting(const Ast& ast) {
  struct Visit {
    Index node;
    std::size_t depth;  // of the node's parent
  };
  std::vector<Visit> stack{{ast.root, 0}};
  while (!stack.empty()) {
    const auto [index, above] = stack.back();
    stack.pop_back();
    const Node& n = ast[index];
    const std::size_t depth = above + (makes_level(n.kind) ? 1 : 0);
    if (depth > kNestLimit) return PatternError{PatternErrorKind::NestLimitExceeded, n.span, std::nullopt};
    const auto subs = ast.subs(n);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back({*it, depth});
  }
  return std::nullopt;
}

}  // namespace wexo::regex::ast
