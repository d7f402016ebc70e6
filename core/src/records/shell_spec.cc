/*
 * Compiles the JSON codecs of ShellSpec and of its optional form.
 */
#include "records/shell_spec.h"

#include "json/record.h"

WEXO_JSON_DEFINE(records::ShellSpec);
WEXO_JSON_DEFINE_MEMBER(std::optional<wexo::records::ShellSpec>);
