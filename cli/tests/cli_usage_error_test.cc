// The usage errors the parser refuses command lines with: status 2, the message and the usage
// line on standard error.
#include <gtest/gtest.h>

#include "parse_support.h"

namespace wexo::cli {
namespace {

using testing::refuses;
using testing::refuses_with_text;

// The expected texts are fragments: some leave out the leading `error: ` and many end before the
// usage line. A case that must pin the whole output goes through `refuses_with_text` below.
TEST(CommandLine, RefusesWithAUsageError) {
  // `run` takes its command only after `--`, so a word before it is a stray argument rather than
  // the start of the command.
  refuses({"run", "ls"}, "error: unexpected argument 'ls' found");
  refuses({"run"}, "error: the following required arguments were not provided:\n  <CMD>...");
  refuses({"run", "--"}, "the following required arguments were not provided");
  // `exec` accepts one target before `--`; `%3` fills that place and `x` has none left.
  refuses({"exec", "%3", "x"}, "unexpected argument 'x' found");
  refuses({"send", "%3", "hi", "--stdin"}, "the argument '[TEXT]' cannot be used with '--stdin'");
  // The three sources of text for `send` exclude each other in pairs: the word on the command
  // line, `--stdin` and `--from-file`.
  refuses({"send", "%3", "--stdin", "--from-file", "f"},
          "the argument '--stdin' cannot be used with '--from-file <PATH>'");
  refuses({"send", "%3", "--from-file", "f", "hi"}, "cannot be used with");
  refuses({"send", "a", "b", "c"}, "unexpected argument 'c' found");
  // A word with a leading dash is read as an option first, and the tip shows how to send it as
  // text.
  refuses({"send", "-n"}, "unexpected argument '-n' found\n\n  tip: to pass '-n' as a value, use '-- -n'");
  refuses({"send", "%3", "--key", "f1"}, "invalid value 'f1' for '--key <KEY>': 'f1' is not a key. Known keys: enter");
  // The key parser's own message is carried into the usage error, so rewording it there breaks
  // this case as well.
  refuses({"send", "%3", "--key", "c-1"}, "Ctrl-1 is not a control character");
  // The byte 0xFF occurs in no valid UTF-8. Text to send must be valid, whereas the path given to
  // `--from-file` may hold the same byte.
  refuses({"send", "%3", "\xff"}, "invalid UTF-8 was detected in one or more arguments");
  // The upper bound is 2^64 - 1, so zero is the only unsigned 64-bit value that is out of range.
  refuses({"capture", "--tail", "0"}, "invalid value '0' for '--tail <N>': 0 is not in 1..18446744073709551615");
  refuses({"capture", "--tail", "3", "--tail", "4"}, "the argument '--tail <N>' cannot be used multiple times");
  refuses({"capture", "--tail"}, "a value is required for '--tail <N>' but none was supplied");
  // A word that looks like an option is not swallowed as the value, so the message names `--tail`
  // as incomplete.
  refuses({"capture", "--tail", "--plain"}, "a value is required for '--tail <N>'");
  refuses({"capture", "a", "b"}, "unexpected argument 'b' found");
  // Numbers are plain decimal: the `x` of a hexadecimal prefix is an invalid digit.
  refuses({"exec", "--timeout", "0x10", "--", "x"},
          "invalid value '0x10' for '--timeout <SECS>': invalid digit found in string");
  // Joined with `=`, the minus sign reaches the number parser, which refuses it as a digit because
  // the value is unsigned.
  refuses({"exec", "--timeout=-1", "--", "x"}, "invalid digit found in string");
  // An empty value here gets as far as the number parser, while `--repo` with an empty value is
  // reported as having none.
  refuses({"exec", "--timeout", "", "--", "x"}, "cannot parse integer from empty string");
  // State names are case-sensitive. `Done` is refused, though it is close enough to `done` to earn
  // a tip.
  refuses({"wait", "--until", "Done"},
          "invalid value 'Done' for '--until <STATE,…>'\n  [possible values: idle, working, waiting, done, no-agent, "
          "free, exit]\n\n  tip: a similar value exists: 'done'");
  refuses({"wait", "--until", "No-Agent"}, "[possible values: idle, working, waiting, done, no-agent, free, exit]");
  refuses({"wait", "--until", "gone"}, "invalid value 'gone'");
  // The list is split at commas, so `idle,` has a second, empty item, and that item is what lacks
  // a value.
  refuses({"wait", "--until", "idle,"}, "a value is required for '--until <STATE,…>' but none was supplied");
  // Both bounds are inclusive: 49 and 3600001 lie one step outside, and the tests of accepted
  // lines take 50 and 3600000.
  refuses({"wait", "--interval", "49"}, "49 is not in 50..=3600000");
  refuses({"wait", "--interval", "3600001"}, "3600001 is not in 50..=3600000");
  refuses({"wait", "a", "b"}, "unexpected argument 'b' found");
  // Exactly one direction is required: neither is an error here, and both together are an error in
  // the next case.
  refuses({"split", "%3"}, "the following required arguments were not provided:\n  <--horizontal|--vertical>");
  refuses({"split", "%3", "--horizontal", "--vertical"},
          "the argument '--horizontal' cannot be used with '--vertical'");
  // `--h` is another spelling of `--horizontal`, so it meets the same conflict with `--vertical`.
  refuses({"split", "--h", "--vertical"}, "cannot be used with");
  refuses({"split", "--horizontal=yes"}, "unexpected value 'yes' for '--horizontal' found; no more were expected");
  refuses({"split", "--h", "--ratio", "x"}, "invalid value 'x' for '--ratio <RATIO>': invalid float literal");
  // C's `strtof` would read this hexadecimal float as 8; the ratio takes decimal notation only.
  refuses({"split", "--h", "--ratio", "0x1p3"}, "invalid float literal");
  // A family named alone is answered with text describing it; once an option such as `--json` is
  // present, the ordinary error with the list of subcommands comes instead.
  refuses({"pane"}, "Panes: the terminals themselves");
  refuses({"pane", "--json"},
          "error: 'wexo pane' requires a subcommand but one was not provided\n  [subcommands: ls, split, close, help]");
  refuses({"pane", "ls", "main", "--all"}, "the argument '[WORKSPACE]' cannot be used with '--all'");
  refuses({"pane", "close", "%1", "--orphans"}, "cannot be used with");
  refuses({"pane", "lss"}, "unrecognized subcommand 'lss'\n\n  tip: a similar subcommand exists: 'ls'");
  refuses({"machine", "connect"}, "the following required arguments were not provided:\n  <PROFILE>");
  refuses({"machine", "disconnect"}, "<MACHINE>");
  refuses({"machine", "profile"}, "unrecognized subcommand 'profile'");
  refuses({"machine", "connect", "a", "b"}, "unexpected argument 'b' found");
  refuses({"server", "start", "x"}, "unexpected argument 'x' found");
  refuses({"server", "restart", "--hard", "--hard"}, "cannot be used multiple times");
  refuses(
      {"ls", "extra"},
      "error: unexpected argument 'extra' found\n\nUsage: wexo ls [OPTIONS]\n\nFor more information, try '--help'.\n");
  refuses({"ls", "--version"}, "unexpected argument '--version' found");
  // A flag given a value is refused, --help and --version too.
  refuses({"--help=x"}, "error: unexpected value 'x' for '--help' found; no more were expected");
  refuses({"--version=1"}, "error: unexpected value '1' for '--version' found; no more were expected");
  // The `=` alone makes it a flag with a value, even though that value is empty.
  refuses({"tab", "ls", "--help="}, "unexpected value '' for '--help' found");
  refuses({"ls", "--jsn"}, "tip: a similar argument exists: '--json'");
  // A root option before the verb and the same one after it count as one option given twice, not
  // as an override.
  refuses({"--json", "ls", "--json"}, "the argument '--json' cannot be used multiple times");
  refuses({"-q", "-q"}, "the argument '--quiet' cannot be used multiple times");
  refuses({"--machine"}, "a value is required for '--machine <MACHINE>' but none was supplied");
  refuses({"-m", "--json", "ls"}, "a value is required for '--machine <MACHINE>'");
  // `--` is not taken as the machine name, although a verb's name in that place would be.
  refuses({"-m", "--", "ls"}, "a value is required for '--machine <MACHINE>'");
  refuses({"-m", "\xff", "ls"}, "invalid UTF-8");
  refuses({""}, "a value is required for '[PATH]' but none was supplied");
  // PATH is the bare form's: a verb after it is refused, options between or not.
  refuses({"./docs", "ls"}, "unexpected argument 'ls' found");
  refuses({"./docs", "--json", "ls"}, "unexpected argument 'ls' found");
  refuses({"./docs", "-q", "-m", "box", "ls"}, "unexpected argument 'ls' found");
  refuses({"run", "--keep", "--keep", "--", "x"}, "the argument '--keep' cannot be used multiple times");
  refuses({"new", "a", "b"}, "unexpected argument 'b' found");
  refuses({"new", "--open=yes"}, "unexpected value 'yes' for '--open'");
  refuses({"procs", "a", "b"}, "unexpected argument 'b' found");
  // With its leading dash, `-1` is taken for an option and never reaches INDEX; after `--`, four
  // cases down, it does and fails as a number.
  refuses({"tab", "move", "@2", "-1"}, "unexpected argument '-1' found");
  refuses({"tab", "move", "@2", "1.5"}, "invalid value '1.5' for '<INDEX>': invalid digit found in string");
  refuses({"tab", "move", "@2", "x"}, "invalid digit found in string");
  // This is 2^64, one more than the largest unsigned 64-bit number.
  refuses({"tab", "move", "@2", "18446744073709551616"}, "number too large to fit in target type");
  refuses({"tab", "move", "@2", "--", "-1"}, "invalid value '-1' for '<INDEX>'");
  refuses({"tab", "close"}, "<@TAB>");
  refuses({"tab", "close", "a", "b"}, "unexpected argument 'b' found");
  refuses({"tab", "rename", "@2"}, "the following required arguments were not provided:\n  <NAME>");
  // Sub-verbs are matched with their case, so `CLOSE` is not `close`.
  refuses({"tab", "CLOSE", "@2"}, "unrecognized subcommand 'CLOSE'");
  refuses({"tab", "new", "--cwd"}, "a value is required for '--cwd <DIR>'");
  refuses({"ws", "LS"}, "unrecognized subcommand 'LS'");
  refuses({"ws", "rename", "work"},
          "the following required arguments were not provided:\n  <NAME>\n\nUsage: wexo ws rename <WORKSPACE> <NAME>");
  // A single dash starts a cluster of short options, so the error names only the first letter,
  // `-o`, and not the whole word.
  refuses({"ws", "rename", "-old", "new"}, "unexpected argument '-o' found");
  refuses({"ws", "rm"}, "<WORKSPACE>");
  refuses({"ws", "rm", "a", "b"}, "unexpected argument 'b' found");
  refuses({"worktree", "new", "--task", "x"}, "the following required arguments were not provided:\n  --agent <AGENT>");
  refuses({"worktree", "new", "--no-setup=yes"}, "unexpected value 'yes' for '--no-setup'");
  refuses({"worktree", "new", "--repo", ""}, "a value is required for '--repo <DIR>' but none was supplied");
  refuses({"worktree", "new", "--branch", "\xff"}, "invalid UTF-8");
  refuses({"worktree", "rm"}, "<NAME|PATH>");
  refuses({"worktree", "RM", "x"}, "unrecognized subcommand 'RM'");
  refuses({"help", "nope"}, "unrecognized subcommand 'nope'");
  // A family takes no values: after `--` any word is one, so the `--` is what is wrong.
  refuses({"pane", "--", "nope"}, "error: unexpected argument '--' found\n\nUsage: wexo pane [OPTIONS] <COMMAND>\n");
}

// Compares complete outputs, which fixes the order: error, optional tip, usage line, pointer to
// help, with a blank line between them.
TEST(CommandLine, UsageErrorsEndWithTheVerbsUsageAndAPointerToHelp) {
  refuses_with_text({"send", "-n"},
                    "error: unexpected argument '-n' found\n\n"
                    "  tip: to pass '-n' as a value, use '-- -n'\n\n"
                    "Usage: wexo send [OPTIONS] [%PANE|TEXT] [TEXT]\n\n"
                    "For more information, try '--help'.\n");
  // The tip is given because `ls` is a sub-verb of `ws`; for `pane -- nope` above, the usage line
  // follows the error directly.
  refuses_with_text({"ws", "--", "ls"},
                    "error: unexpected argument '--' found\n\n"
                    "  tip: a subcommand cannot follow '--'; to run 'wexo ws ls', leave the '--' out\n\n"
                    "Usage: wexo ws [OPTIONS] <COMMAND>\n\n"
                    "For more information, try '--help'.\n");
}

}  // namespace
}  // namespace wexo::cli
