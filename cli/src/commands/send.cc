#include "commands/send.h"

#include "address.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

constexpr std::array kArgs{
    positional<&SendArgs::first>("%PANE|TEXT"),
    positional<&SendArgs::second>("TEXT"),
    flag<&SendArgs::enter>("enter", "Press Enter after the text, or on its own when there is none (= --key enter)"),
    option<&SendArgs::keys>("key", "KEY",
                            "Send a keystroke instead of text; repeat for a sequence (C-c, escape, up, enter, …). See "
                            "`wexo send --help`"),
    flag<&SendArgs::stdin>(
        "stdin",
        "Send what stdin holds, byte for byte, instead of TEXT — keeps a secret out of `ps` and your "
        "shell history",
        {.conflicts = members<&SendArgs::from_file, &SendArgs::second>}),
    option<&SendArgs::from_file>("from-file", "PATH", "Send the file's contents, byte for byte, instead of TEXT",
                                 {.conflicts = members<&SendArgs::second>}),
    flag<&SendArgs::paste>("paste",
                           "Send the text as a paste, the way the GUI pastes: framed in bracketed paste when the pane "
                           "has switched it on, so the lines of a multi-line text arrive as text rather than each "
                           "running on its own"),
};

constexpr std::string_view kLongAbout =
    "Types TEXT into the pane exactly as a keyboard would.\n"
    "\n"
    "--key sends a keystroke rather than characters, which is what a pane wants once something is already running "
    "in it: answering a prompt that only takes arrow keys, closing a TUI with escape, stopping a build with C-c. "
    "Repeat it for a sequence.\n"
    "\n"
    "--enter is shorthand for --key enter: it presses Enter after TEXT, or on its own when there is none, so `send "
    "%42 --enter` runs whatever is already typed in pane 42. An unmarked id is not a target for it — `send 83 "
    "--enter` is refused, because it reads just as much like typing 83 into your own pane; write %83 to mean the "
    "pane.\n"
    "\n"
    "--stdin and --from-file take the text from there instead, byte for byte — the way to send a secret, which as "
    "TEXT is visible to every local user in `ps` and lands in your shell history. The one positional is then the "
    "pane.\n"
    "\n"
    "--paste sends the text the way the GUI pastes: framed in bracketed paste when the pane has switched it on, so "
    "a multi-line text arrives as one block of text instead of running line by line. --json reports whether it was "
    "framed.";

std::string keys_paragraph() { return "Keys: " + keys::vocabulary() + ". Aliases: " + keys::alias_names() + "."; }

Result<Address> pane_address(const SendArgs& args) {
  SendRoles roles = WEXO_TRY(send_roles(args));
  Address a;
  if (roles.pane) a.texts.push_back(*roles.pane);
  return a;
}

}  // namespace

Result<SendRoles> send_roles(const SendArgs& args) {
  bool no_keys = args.keys.empty() && !args.enter;
  if (args.stdin || args.from_file) {
    if (!args.first) return SendRoles{};
    if (auto pane = address::parse_pane(*args.first); !pane) {
      std::string source = args.stdin ? "--stdin" : "--from-file";
      return fail(std::move(pane.error())
                      .context("with " + source + " the text comes from there, so '" + *args.first +
                               "' has to be the pane to send it to"));
    }
    return SendRoles{*args.first, std::nullopt};
  }
  if (!args.first) {
    if (no_keys) return fail(ErrorKind::InvalidInput, "send needs TEXT to type or a --key to press");
    return SendRoles{};
  }
  const std::string& first = *args.first;
  if (args.second) {
    WEXO_TRY(address::parse_pane(first));
    return SendRoles{first, *args.second};
  }
  if (address::parse_pane(first)) {
    if (no_keys)
      return fail(ErrorKind::InvalidInput, "send needs TEXT after the pane address, or a --key to press — to type '" +
                                               first + "' literally, name the pane too: send %PANE " + first);
    // `send 83 --enter` reads as much like typing 83 into this pane as like pressing Enter in pane 83.
    if (args.keys.empty() && !first.starts_with('%'))
      return fail(ErrorKind::InvalidInput, "'" + first +
                                               "' is a bare pane id and --enter has nothing to type — to "
                                               "press Enter in pane " +
                                               first + ": send %" + first + " --enter; to type '" + first +
                                               "' and press Enter, name the pane too: "
                                               "send %PANE " +
                                               first + " --enter");
    return SendRoles{first, std::nullopt};
  }
  // "%4x" looks like a mistyped pane address more than like text.
  if (first.size() >= 2 && first[0] == '%' && first[1] >= '0' && first[1] <= '9') {
    WEXO_TRY(address::parse_pane(first));
  }
  return SendRoles{std::nullopt, first};
}

constinit const Entry<SendArgs> kSend{
    .cmd = {.name = "send",
            .about = "Type text into a pane — from an argument, --stdin or --from-file — or send it keystrokes with "
                     "--key",
            .long_about = kLongAbout,
            .args = kArgs,
            .long_about_tail = &keys_paragraph},
    .target = {TargetKind::Pane, &pane_address},
};

}  // namespace wexo::cli::commands
