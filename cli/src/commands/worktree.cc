/*
 * Runs the worktree verbs: making a checkout and starting work in it, listing checkouts with the
 * panes in them, and removing one. Each run function finds the repository directory, makes a local
 * host and leaves the git work to the engine, while panes are reached through the session's
 * backend or `local_panes`. Panes are matched to checkouts by comparing their working directories
 * component by component. Each result is built twice, as text with control characters escaped and
 * as JSON. Checks come before the steps that change something, and that order matters in `run_new`
 * and `run_rm`.
 */
#include "commands/worktree.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/unicode.h"
#include "commands/local_panes.h"
#include "commands/worktree_launch.h"
#include "dispatch.h"
#include "host/local_host.h"
#include "host/path.h"
#include "host/worktree/setup.h"
#include "host/worktree/worktree.h"
#include "output_writer.h"
#include "records/cli_agent.h"
#include "records/pane_info.h"
#include "report.h"
#include "resolve.h"

namespace wexo::cli::worktree {
namespace {

namespace engine = host::worktree;

// A given directory is passed on as it stands, without a check here; only the fallback asks the
// system and can fail.
Result<host::Path> repo_dir(const std::optional<std::filesystem::path>& repo) {
  if (repo) return repo->string();
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr)
    return fail(Error::os(errno).context("cannot read the current directory"));
  // `getcwd` ends the path with a NUL inside the larger buffer. Cutting there keeps the padding
  // out of the path: "/r/a" shrinks from PATH_MAX bytes to 4.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// The path's components, without the empty ones a doubled or trailing "/" leaves.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  // A "." is dropped as well, so /r/./a/ gives "/", "r" and "a". A ".." stays and no link is
  // resolved: the comparison is of the written paths only.
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c.string());
  return out;
}

// How many components `checkout` has when it contains `dir` (compared component by component, so
// /r/a holds /r/a/src but not /r/ab); none otherwise.
std::optional<std::size_t> depth_within(const std::string& checkout, const std::filesystem::path& dir) {
  // The size test must come first, because `std::equal` is given no end for `inner` and would read
  // past a shorter one. For /r/a and /r/a/src the sizes are 3 and 4, the first three agree, and
  // the result is 3.
  const auto outer = components(checkout), inner = components(dir);
  if (outer.size() > inner.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) return std::nullopt;
  return outer.size();
}

// Ids 3 and 7 give "%3 %7"; no ids give an empty string, which `run_ls` pads to a blank column.
std::string pane_labels(const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (std::uint64_t id : ids) out += (out.empty() ? "%" : " %") + std::to_string(id);
  return out;
}

// A name or path from the file system (or git) as a line of the text shows it: each byte that is
// not UTF-8 replaced, and each control character escaped, a line feed too, which would otherwise
// break the line and pass for a line of the report's own. The JSON has the name with its bad
// bytes replaced, the writer escaping the rest.
std::string shown(std::string_view name) { return escape_controls(name); }

// `text` padded with spaces to `width` characters; never cut.
std::string padded(std::string text, std::size_t width) {
  // Counts code points rather than bytes by skipping UTF-8 continuation bytes (binary 10xxxxxx).
  // "é" is two bytes but counts as one, so a width of 5 adds four spaces.
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

// A text the pane's line editor would act on, refused before anything is run or asked.
Result<void> check_typed(const New& args) {
  // The pointers refer to the fields of `args` and are never null; whether the user gave the text
  // is told by the optional behind each one.
  const std::pair<const char*, const std::optional<std::string>*> typed[] = {
      {"task", &args.task}, {"name", &args.name}, {"branch", &args.branch}};
  for (const auto& [what, text] : typed)
    if (*text) WEXO_TRY_VOID(engine::check_typed_text(what, **text));
  return {};
}

// Goes from checks of the arguments, through lookups, to the steps that leave something behind:
// the worktree, the pane, its tab, and the line typed into it. A new check belongs before
// `engine::create`, so that a refusal leaves nothing made.
Result<Outcome> run_new(const New& args, const Target&, Session& session) {
  WEXO_TRY_VOID(check_typed(args));
  const host::Path repo = WEXO_TRY(repo_dir(args.repo));
  const auto host = host::LocalHost::make();
  std::optional<records::CLIAgent> agent;
  if (args.agent) {
    agent = records::from_slug(*args.agent);
    if (!agent) return fail(ErrorKind::InvalidInput, fmt::format("no agent called \"{}\"", *args.agent));
    // `--task` is declared to need `--agent`, so a task from the command line always reaches this
    // check. It runs per agent because not every agent takes a first message.
    if (args.task) WEXO_TRY_VOID(check_task(*agent, *args.task));
  }
  // The task, name, branch and start point the user typed are judged before git or the server is
  // asked anything, the name before the branch that defaults to it.
  if (args.name) WEXO_TRY_VOID(engine::check_name(*args.name));
  // Without `--branch` the name doubles as the branch, so it must pass the branch rules too. With
  // neither given there is nothing typed to judge.
  if (const auto& branch = args.branch ? args.branch : args.name)
    WEXO_TRY_VOID(engine::check_branch(*branch));
  if (args.from) WEXO_TRY_VOID(engine::check_base(*args.from));
  const model::Machine machine = WEXO_TRY(commands::fetch_machine(session.backend));
  // Resolved before the worktree is created, so an unknown workspace fails while the repository is
  // still untouched.
  const records::WorkspaceId ws = WEXO_TRY(commands::resolve_ws(args.ws, session.context, machine.workspaces));
  const engine::WorktreeDefaults defaults = WEXO_TRY(engine::defaults(*host, repo));
  engine::WorktreeRequest request;
  request.name = args.name.value_or(defaults.name);
  // Falls back to the name just settled, not to `args.name`, so a generated name also names the
  // branch. `new login` gives the directory and the branch "login", starting from the default
  // base.
  request.branch = args.branch.value_or(request.name);
  request.base = args.from.value_or(defaults.base);
  const engine::NewWorktree made = WEXO_TRY(engine::create(*host, repo, request));

  // Stays empty with `--no-setup`, when no script is found, or when there is no environment for
  // it. The launch line, the detail text and the JSON's "setup" all follow this one value.
  std::optional<std::pair<host::Path, engine::EnvEntries>> setup;
  if (!args.no_setup) {
    auto script = WEXO_TRY(engine::find_setup(*host, made.path));
    auto env = engine::env(*host, made.main, made.path);
    if (script && env) setup.emplace(script->path, std::move(*env));
  }
  std::optional<std::string> agent_line;
  if (agent) agent_line = agent_command(*agent, args.task.value_or(""));
  // May be absent, in which case nothing is typed into the shell and the JSON's "command" is null.
  const std::optional<std::string> line = engine::launch_line(made.path, setup, agent_line);
  // The server and the JSON get the path as valid UTF-8; the steps on the file system use the raw
  // `made.path`.
  const std::string cwd = unicode::lossy(made.path);

  // The shell is started first because `open_tab` needs the id of the pane to put in the tab.
  const std::uint64_t pane = WEXO_TRY(session.backend.spawn_shell(ws, cwd));
  const records::TabId tab_id = WEXO_TRY(open_tab(session.backend, ws, pane, cwd, made.branch));
  if (line) {
    // The carriage return acts as the Enter key; without it the line would sit unexecuted at the
    // prompt.
    auto sent = local_panes::send_input(pane, *line + "\r");
    if (!sent) return fail(std::move(sent.error()).context(fmt::format("sending input to pane %{}", pane)));
  }

  // Worked out from the directory's last component alone: for /r/.wexo/worktrees/login that is
  // "login".
  const std::uint16_t port = engine::port_base(unicode::lossy(host::paths::file_name(made.path).value_or("")));
  std::string detail = fmt::format("branch {} from {}", shown(made.branch), shown(request.base));
  if (!made.carried.copied.empty()) {
    std::string copied;
    for (const auto& p : made.carried.copied) copied += (copied.empty() ? "" : ", ") + shown(p);
    detail += " · copied " + copied;
  }
  for (const auto& [p, why] : made.carried.skipped) detail += fmt::format(" · not copied {}: {}", shown(p), shown(why));
  detail += fmt::format(" · pane %{}", pane);
  if (setup) detail += " · running .wexo/setup";
  // Built apart from the text above, since the JSON needs each path as its own element and each
  // skipped file as a path with its reason.
  json::Array copied, skipped;
  for (const auto& p : made.carried.copied) copied.emplace_back(unicode::lossy(p));
  for (const auto& [p, why] : made.carried.skipped) {
    json::Object s;
    s.insert("path", unicode::lossy(p));
    s.insert("reason", unicode::lossy(why));
    skipped.emplace_back(std::move(s));
  }
  json::Object o;
  o.insert("path", cwd);
  o.insert("branch", unicode::lossy(made.branch));
  o.insert("base", unicode::lossy(request.base));
  o.insert("tab", tab_id.to_string());
  o.insert("pane", pane);
  o.insert("setup", setup.has_value());
  o.insert("port", port);
  o.insert("copied", std::move(copied));
  o.insert("skipped", std::move(skipped));
  o.insert("command", line ? json::Value(*line) : json::Value());
  // The path stands alone on the first line, with the details indented below it, so a reader can
  // take the first line as the path.
  return Outcome{{shown(cwd) + "\n  " + detail, std::move(o)}};
}

// Gives each pane to the innermost checkout that holds its working directory. That matters because
// wexo's worktrees lie inside the main checkout, which would otherwise claim their panes as well.
Result<Outcome> run_ls(const Ls& args, const Target&, Session&) {
  const host::Path repo = WEXO_TRY(repo_dir(args.repo));
  const auto host = host::LocalHost::make();
  const auto checkouts = WEXO_TRY(engine::list(*host, repo));
  // A listing of checkouts is still worth having with no server to say what runs in them.
  const auto panes = local_panes::live().value_or(std::vector<records::PaneInfo>{});
  // Runs parallel to `checkouts`: `held[i]` has the ids of the panes in `checkouts[i]`.
  std::vector<std::vector<std::uint64_t>> held(checkouts.size());
  for (const auto& pane : panes) {
    std::optional<std::size_t> best, best_depth;
    for (std::size_t i = 0; i < checkouts.size(); ++i) {
      auto depth = depth_within(checkouts[i].path, *pane.cwd);
      // The deepest match wins, whatever the order of the list. A pane in /r/.wexo/worktrees/a/src
      // lies in /r (depth 2) and in /r/.wexo/worktrees/a (depth 5), so it goes to the second.
      if (depth && (!best_depth || *depth > *best_depth)) best = i, best_depth = depth;
    }
    // A pane outside every checkout is left out of the listing.
    if (best) held[*best].push_back(pane.pane_id);
  }
  std::string text;
  json::Array list;
  for (std::size_t i = 0; i < checkouts.size(); ++i) {
    const engine::Listed& c = checkouts[i];
    if (i > 0) text += "\n";
    // The main checkout is tested first, and one that is neither main nor managed leaves the
    // column blank. Longer values are not cut; they push the rest of their line to the right.
    text += padded(c.main ? "main" : c.managed ? "wexo" : "", 5) + " " +
            padded(c.branch ? shown(*c.branch) : "(detached)", 28) + " " + padded(pane_labels(held[i]), 12) + " " +
            shown(c.path);
    json::Array ids;
    for (std::uint64_t id : held[i]) ids.emplace_back(id);
    json::Object o;
    o.insert("path", unicode::lossy(c.path));
    o.insert("branch", c.branch ? json::Value(unicode::lossy(*c.branch)) : json::Value());
    o.insert("main", c.main);
    o.insert("managed", c.managed);
    o.insert("panes", std::move(ids));
    list.emplace_back(std::move(o));
  }
  json::Object o;
  o.insert("worktrees", std::move(list));
  return Outcome{{std::move(text), std::move(o)}};
}

// Refuses while panes still work in the tree, unless told to close them, and closes them before
// the removal. The result lists the panes it closed.
Result<Outcome> run_rm(const Rm& args, const Target&, Session&) {
  const host::Path repo = WEXO_TRY(repo_dir(args.repo));
  const auto host = host::LocalHost::make();
  const engine::ManagedWorktree wt = WEXO_TRY(engine::find(*host, repo, args.target));
  const std::string path = shown(wt.path);
  // The panes must be known before anything is removed, so no server means no removal.
  auto panes = local_panes::live();
  if (!panes) return fail(std::move(panes.error()).context("asking the server for its running panes"));
  std::vector<std::uint64_t> inside;
  // Being anywhere under the worktree is enough here; unlike in `run_ls`, no deeper checkout is
  // considered.
  for (const auto& p : *panes)
    if (depth_within(wt.path, *p.cwd)) inside.push_back(p.pane_id);
  std::vector<std::uint64_t> closed;
  if (!inside.empty()) {
    if (!args.close_panes)
      return fail(ErrorKind::InvalidInput, fmt::format("{} still working in {} — close them, or pass --close-panes",
                                                       pane_labels(inside), path));
    // Asked before the first pane is closed, so that a removal bound to be refused does not cost
    // the user their running panes. With no panes inside, the refusal is left to `engine::remove`.
    if (wt.dirty && !args.force)
      return fail(ErrorKind::InvalidInput,
                  fmt::format("{} has uncommitted changes — pass --force to remove it anyway (they are snapshotted "
                              "first)",
                              path));
    // A pane that cannot be closed ends the command before the removal, so the directory is not
    // taken from under it.
    for (std::uint64_t id : inside) {
      auto killed = local_panes::kill(id);
      if (!killed) return fail(std::move(killed.error()).context(fmt::format("hanging up pane %{}", id)));
      closed.push_back(id);
    }
  }
  auto removed = engine::remove(*host, wt, args.force);
  if (!removed) {
    // The hint about `--force` is added only where the worktree is dirty and the flag was not
    // given. The error keeps its kind; other failures pass through unchanged.
    if (!args.force && wt.dirty)
      return fail(removed.error().kind(), fmt::format("{} — pass --force to remove it anyway (they are snapshotted "
                                                      "first)",
                                                      removed.error().to_string()));
    return fail(std::move(removed.error()));
  }
  std::string text = "removed " + path;
  // Both notes are conditional: the first needs a snapshot to have been taken, the second a branch
  // that was kept.
  if (removed->snapshot) text += " · last state in " + shown(*removed->snapshot);
  if (removed->branch_kept) text += " · kept branch " + shown(wt.branch) + " (unmerged commits)";
  json::Array ids;
  for (std::uint64_t id : closed) ids.emplace_back(id);
  json::Object o;
  o.insert("path", unicode::lossy(wt.path));
  o.insert("branch", unicode::lossy(wt.branch));
  o.insert("snapshot", removed->snapshot ? json::Value(unicode::lossy(*removed->snapshot)) : json::Value());
  o.insert("branch_kept", removed->branch_kept);
  o.insert("closed_panes", std::move(ids));
  return Outcome{{std::move(text), std::move(o)}};
}

using namespace grammar;

constexpr std::array kNewArgs{
    positional<&New::name>("NAME", "Directory name (default: a fresh two-word name)"),
    option<&New::branch>("branch", "BRANCH", "Branch to create (default: NAME)"),
    option<&New::from>("from", "REF", "Start point (default: the remote's default branch, fetched first)"),
    option<&New::agent>("agent", "AGENT", "Agent to start after setup: claude, codex, …"),
    option<&New::task>("task", "TEXT", "The agent's first message (claude, codex and gemini take one)",
                       {.needs = member<&New::agent>}),
    flag<&New::no_setup>("no-setup", "Do not run .wexo/setup"),
    option<&New::ws>("ws", "WORKSPACE", "Workspace for the tab (default: this one)"),
    option<&New::repo>("repo", "DIR", "Repository to branch (default: the current directory)"),
};

// A template because the option is bound to a member pointer, and each record has a `repo` of its
// own. `New` spells out its option to give it another help text.
template <class Args>
constexpr ArgSpec kRepo = option<&Args::repo>("repo", "DIR", "Repository (default: the current directory)");

constexpr std::array kLsArgs{kRepo<Ls>};
constexpr std::array kRmArgs{
    positional<&Rm::target>("NAME|PATH"),
    flag<&Rm::force>("force", "Remove even with uncommitted changes (they are still snapshotted)"),
    flag<&Rm::close_panes>("close-panes", "Close the panes still working in it first"),
    kRepo<Rm>,
};

// The long text below opens with the same sentence as a separate literal, so a change to one has
// to be made in both.
constexpr std::string_view kNewAbout =
    "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
    "print the path";

constexpr std::string_view kNewLongAbout =
    "Create a worktree under <repo>/.wexo/worktrees, open a tab there, and run .wexo/setup then the agent in it; "
    "print the path.\n"
    "\n"
    "Gitignored files listed in .worktreeinclude are copied over first (copy-on-write where the filesystem can). The "
    "setup script gets WEXO_ROOT_PATH, WEXO_WORKTREE_PATH, WEXO_WORKTREE_NAME and WEXO_PORT, the first of ten ports "
    "this worktree has to itself.";

}  // namespace

// No target: `new` looks up its workspace only after the agent name is checked.
constinit const Verb<New> kNew{
    .cmd = {.name = "new", .about = kNewAbout, .long_about = kNewLongAbout, .args = kNewArgs},
    .run = run_new,
};
constinit const Verb<Ls> kLs{
    .cmd = {.name = "ls", .about = "Checkouts of the repository here; wexo's are marked", .args = kLsArgs},
    .run = run_ls,
};
// Has no `target` either: NAME|PATH names a worktree, which `engine::find` looks up, and is not a
// pane or tab address.
constinit const Verb<Rm> kRm{
    .cmd = {.name = "rm",
            .about = "Remove a wexo worktree and its branch if merged; its last state stays under "
                     "refs/wexo/trash/<name>",
            .args = kRmArgs},
    .run = run_rm,
};

}  // namespace wexo::cli::worktree

namespace wexo::cli::commands {

// `run` stays null because `family` marks a sub-verb as required; the work is done by the verbs in
// the family's table.
constinit const Verb<WorktreeCmd> kWorktree{
    .cmd = family<WorktreeCmd>("worktree", "Git worktrees wexo makes: one per task, set up and handed to an agent"),
};

}  // namespace wexo::cli::commands
