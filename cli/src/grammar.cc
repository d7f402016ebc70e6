/*
 * Finds sub-verbs by exact name and puts together a command's long description for help pages,
 * adding a blank line before the built paragraph.
 */
#include "grammar.h"

namespace wexo::cli::grammar {

const CmdSpec* CmdSpec::find_sub(std::string_view word) const {
  for (const CmdSpec* s : subs)
    if (s->name == word) return s;
  return nullptr;
}

std::string long_about(const CmdSpec& c) {
  std::string text(c.long_about.empty() ? c.about : c.long_about);
  if (c.long_about_tail != nullptr) text += "\n\n" + c.long_about_tail();
  return text;
}

}  // namespace wexo::cli::grammar
