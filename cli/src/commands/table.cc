/*
 * Holds the members of `Command` that need the full variant of verbs, defined out of line.
 */
#include "commands/table.h"

namespace wexo::cli {

Command::Command() = default;
Command::Command(Verbs::Variant&& value) : value(std::move(value)) {}
Command::Command(Command&&) noexcept = default;
Command::~Command() = default;
bool Command::operator==(const Command&) const = default;

}  // namespace wexo::cli
