/*
 * Works out which pane and which text a `send` command means, then writes the text and any keys to
 * that pane and reports what went out. `send_roles` runs twice on the same arguments: through
 * `pane_address`, so that the pane can be resolved, and again in `run_send`, to find the text.
 * `text_of` then loads the text from its one source, and `deliver` sends it before the keys. Bad
 * arguments are therefore refused before stdin or a file is read, and an oversized text before a
 * byte reaches the pane.
 */
#include "commands/send.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "address.h"
#include "base/posix.h"
#include "commands/pane.h"
#include "output_writer.h"
#include "protocol/frame.h"
#include "protocol/pane/procs.h"
#include "report.h"
#include "resolve.h"
#include "terminal/paste.h"

namespace wexo::cli::commands {
namespace {

using namespace grammar;

// The pause before each key that follows something already sent, so that a program reading the
// pane sees the key on its own.
constexpr std::chrono::milliseconds kKeyPause{200};

// No frame carries more than MAX_FRAME bytes, so no longer text can be sent: reading stops one
// byte past that (stdin may never end), and `deliver` refuses such a text before sending any.
Result<std::string> read_all(int fd) {
  // A source of exactly MAX_FRAME bytes comes back whole and passes the size check in `deliver`; a
  // longer one comes back cut at MAX_FRAME + 1 bytes, which is just enough to fail it. The cut
  // text must therefore never be used without that check.
  std::string bytes;
  WEXO_TRY_VOID(read_up_to(fd, std::size_t{protocol::MAX_FRAME} + 1, bytes));
  return bytes;
}

// Takes the file first, then stdin, then the positional. The parser refuses --stdin together with
// --from-file, so the order decides nothing for a parsed command line. With keys alone the result
// is empty and its source is None.
Result<SendText> text_of(const SendArgs& args, const SendRoles& roles) {
  if (args.from_file) {
    const std::string path = args.from_file->string();
    // The lambda joins opening and reading into one result, so that a failure of either gets the
    // path added below. The descriptor is closed when the lambda returns.
    auto text = [&]() -> Result<std::string> {
      UniqueFd fd = WEXO_TRY(open_fd(path.c_str(), O_RDONLY | O_CLOEXEC));
      return read_all(fd.get());
    }();
    if (!text) return fail(std::move(text.error()).context("reading " + path));
    return SendText{std::move(*text), SendText::Source::File};
  }
  if (args.stdin) {
    auto text = read_all(0);
    if (!text) return fail(std::move(text.error()).context("reading stdin"));
    return SendText{std::move(*text), SendText::Source::Stdin};
  }
  // The role is only a view into `args`; the copy gives SendText bytes of its own, which
  // `run_send` can move on to `deliver`.
  if (roles.text) return SendText{std::string(*roles.text), SendText::Source::Argument};
  return SendText{};
}

// Turns --enter into one more key at the end of the list, so `--enter --key up` sends up first and
// Enter last, wherever --enter stood on the command line.
Result<Outcome> run_send(const SendArgs& args, const Target& target, Session& session) {
  const SendRoles roles = WEXO_TRY(send_roles(args));
  std::vector<Key> keys = args.keys;
  if (args.enter) keys.push_back(WEXO_TRY(keys::parse("enter")));
  // The pane is settled (the dispatcher resolved it) before any text is read.
  SendText text = WEXO_TRY(text_of(args, roles));
  // `front()` relies on the Pane target declared in `kSend`: a pane has been resolved by the time
  // this runs. `args.enter` goes along for the report only, as the key itself is already in
  // `keys`.
  return Outcome{WEXO_TRY(deliver(target.panes.front(), std::move(text), args.enter, args.paste, std::move(keys),
                                  session))};
}

// The conflicts leave the text a single source: stdin, a file or the second positional. `first` is
// in no conflict list, because next to --stdin or --from-file it names the pane.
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

// Builds the key list when the help asks for it, from the same `keys` module that parses --key, so
// the names are not repeated in `kLongAbout`.
std::string keys_paragraph() { return "Keys: " + keys::vocabulary() + ". Aliases: " + keys::alias_names() + "."; }

// Leaves `texts` empty when no pane was named, which hands the choice of pane to the context.
// Errors from `send_roles` surface here, before any pane is looked up.
Result<Address> pane_address(const SendArgs& args) {
  SendRoles roles = WEXO_TRY(send_roles(args));
  Address a;
  if (roles.pane) a.texts.push_back(*roles.pane);
  return a;
}

}  // namespace

// Both roles are views into `args`, which must outlive the result. Pane and text are both absent
// when keys, stdin or a file go to the pane of the context.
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
    // The text role stays empty here; `text_of` reads the file or stdin without looking at it.
    return SendRoles{*args.first, std::nullopt};
  }
  if (!args.first) {
    if (no_keys) return fail(ErrorKind::InvalidInput, "send needs TEXT to type or a --key to press");
    return SendRoles{};
  }
  // This has to stay a reference: the returned views point into the string, and a local copy would
  // leave them dangling.
  const std::string& first = *args.first;
  // With two positionals the first must be a pane, and the parse serves only as that check. The
  // second is text whatever it looks like: `send %42 83` types 83 into pane 42.
  if (args.second) {
    WEXO_TRY(address::parse_pane(first));
    return SendRoles{first, *args.second};
  }
  // A single positional that reads as a pane address is taken as the pane, so it needs a key to go
  // with it. `send 83` is refused, `send 83 --key up` presses up in pane 83, `send 83 --enter` is
  // refused as ambiguous, and `send %83 --enter` presses Enter in pane 83.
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
    // The same parse has already failed above, so this returns its error. Text such as `%` or
    // `%foo` has no digit after the sign and goes on to be typed.
    WEXO_TRY(address::parse_pane(first));
  }
  return SendRoles{std::nullopt, first};
}

// The caller must have put the Enter key into `keys` already: `enter` is only copied into the
// report and presses nothing.
Result<Report> deliver(std::uint64_t pane, SendText text, bool enter, bool paste, std::vector<Key> keys,
                       Session& session) {
  Backend& backend = session.backend;
  if (paste && text.bytes.empty())
    return fail(ErrorKind::InvalidInput, "--paste needs text to paste — TEXT, --stdin or --from-file");
  // The frame layer would refuse it too, but only after the whole text had been encoded.
  if (text.bytes.size() > protocol::MAX_FRAME)
    return fail(Error(ErrorKind::InvalidData, "frame payload exceeds MAX_FRAME")
                    .context(fmt::format("sending input to pane %{}", pane)));
  // Three states: true or false is what the server reported for the pane, and empty means that it
  // did not say. Only true leads to framing, so an unknown mode is treated like one switched off.
  std::optional<bool> mode;
  bool bracketed = false;
  std::string bytes;
  if (paste) {
    // The mode is asked for before anything is sent, so a failure here leaves the pane untouched.
    const protocol::PaneProcs procs = WEXO_TRY(about_pane(session, pane, backend.procs(pane)));
    if (procs.context) mode = procs.context->bracketed_paste;
    bracketed = mode == true;
    if (!bracketed)
      stdio::err(fmt::format("wexo: pane %{} {} bracketed paste, so the text went unframed — each line break was "
                             "sent as Enter\n",
                             pane, mode ? "has not switched on" : "is on a server too old to say whether it has"));
    bytes = terminal::paste::paste_bytes(text.bytes, bracketed);
  } else {
    bytes = text.bytes;
  }
  bool sent = false;
  // With no text nothing is sent and `sent` stays false, so the first key goes out without a
  // pause.
  if (!bytes.empty()) {
    WEXO_TRY_VOID(about_pane(session, pane, backend.send_input(pane, bytes)));
    sent = true;
  }
  json::Array names;
  for (const Key& key : keys) {
    // Text and two keys make two pauses, 400 ms in all; two keys without text make one, 200 ms.
    if (sent) std::this_thread::sleep_for(kKeyPause);
    // A failure here returns an error although the text and earlier keys have already reached the
    // pane, so repeating the command would send them twice.
    WEXO_TRY_VOID(about_pane(session, pane, backend.send_input(pane, key.bytes)));
    sent = true;
    names.emplace_back(key.name);
  }
  json::Object o;
  o.insert("pane", pane);
  // `sent` is an empty string when there was no text, the text itself for an argument, and null
  // for stdin or a file; `source` tells the cases apart.
  switch (text.source) {
    case SendText::Source::None: o.insert("sent", ""); break;
    case SendText::Source::Argument: o.insert("sent", text.bytes); break;
    // Text from stdin or a file may be a secret: it is never echoed.
    case SendText::Source::Stdin:
    case SendText::Source::File: o.insert("sent", json::Value()); break;
  }
  // Indexed by the numeric value of `SendText::Source`, so the names must keep the order of its
  // enumerators.
  constexpr std::array<std::string_view, 4> kSources{"none", "argument", "stdin", "file"};
  o.insert("source", std::string(kSources[static_cast<std::size_t>(text.source)]));
  // Counts the text as given, without what paste framing adds and without the keys.
  o.insert("bytes", text.bytes.size());
  o.insert("paste", paste);
  o.insert("bracketed", bracketed);
  // Null has two meanings: --paste was not used, or the server did not report the mode. The
  // `paste` field tells which.
  o.insert("bracketed_paste_mode", paste && mode ? json::Value(*mode) : json::Value());
  o.insert("enter", enter);
  o.insert("keys", std::move(names));
  return Report{"", std::move(o)};
}

constinit const Verb<SendArgs> kSend{
    .cmd = {.name = "send",
            .about = "Type text into a pane — from an argument, --stdin or --from-file — or send it keystrokes with "
                     "--key",
            .long_about = kLongAbout,
            .args = kArgs,
            .long_about_tail = &keys_paragraph},
    .target = {TargetKind::Pane, &pane_address},
    .run = run_send,
};

}  // namespace wexo::cli::commands
