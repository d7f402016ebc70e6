/*
 * Runs the identification, reaping and stop calls against real child processes and checks what
 * became of the process and its files. Where files matter, ScratchConfig has to come first, since
 * it sets the environment variable that names the directory; then children start, the call is
 * made, and the outcome is read from the wait status, the records and captured warnings. The
 * children belong to this process, so a killed one stays a zombie until its Kid collects it, and
 * reaping must count a zombie as ended. Cases that depend on privileges go through as_nobody,
 * which needs the rights to change user.
 */
#include "local_server/server_stop.h"

#include <unistd.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "server_standin.h"

namespace wexo::local_server {

// Found by googletest through argument-dependent lookup, so it has to stand in the enum's own
// namespace and not in the unnamed one below; otherwise a failed comparison prints raw bytes.
void PrintTo(ProcessIdentity id, std::ostream* os) {
  *os << (id == ProcessIdentity::Ours ? "Ours" : id == ProcessIdentity::Foreign ? "Foreign" : "Unreadable");
}

namespace {

using namespace wexo::local_server::testing;

// Puts a newline after each line, the last included: no warnings give "", and one warning "x"
// gives "x\n". Expected texts compared with the result must therefore end in a newline.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The exact warning for a reaped server, without a newline, so that it can be compared with a
// single message or completed with "\n" to match joined().
std::string reaping(pid_t pid) {
  return "reaping unreachable daemon (pid " + std::to_string(pid) + "); its sessions will be hung up";
}

// The records are gone: no pid record, an empty (or absent) seat lock.
void expect_records_dropped(const ScratchConfig& config) {
  EXPECT_FALSE(fs::exists(config.pid()));
  if (fs::exists(config.lock())) {
    EXPECT_EQ(slurp(config.lock()), "");
  }
}

// The table expects one suffix to be dropped from both names and the rest to be compared by letter
// case. "a.exe.exe" and "a.exe" become "a.exe" and "a", which differ, while ".exe" becomes "" and
// equals the empty name.
TEST(ExeNames, OneExeSuffixInAnyLetterCaseIsIgnored) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"wexo-server", "wexo-server", true},  {"wexo-server.EXE", "wexo-server", true},
      {"wexo.Exe", "wexo.exe", true},        {"a.exe.exe", "a.exe", false},
      {".exe", "", true},                    {"WEXO-SERVER", "wexo-server", false},
      {"wexo-server.ex", "wexo-server", false}, {"wexo.exe.exe", "wexo", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exe_names_equal(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The same pair in the other order: the answer may not depend on which side carries the
    // suffix.
    EXPECT_EQ(exe_names_equal(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(ProcessIdentity, ByTheNameOfTheRunningExecutable) {
  ScratchConfig scratch;
  struct Case {
    std::string name;
    ProcessIdentity want;
  } cases[] = {
      {"wexo", ProcessIdentity::Ours},           {"wexo-app", ProcessIdentity::Ours},
      {"wexo-server", ProcessIdentity::Ours},    {"wexo-server.EXE", ProcessIdentity::Ours},
      {"WEXO-SERVER", ProcessIdentity::Foreign}, {"wexo-servers", ProcessIdentity::Foreign},
      {"sleep", ProcessIdentity::Foreign},       {"wexo\xff", ProcessIdentity::Foreign},
  };
  for (const auto& c : cases) {
    // run_program returns once the exec has closed the ready pipe. Looking earlier would find the
    // forked copy of this test binary, which counts as Ours whatever name is being tried.
    Kid kid = run_program(copy_of_sleep(scratch.dir(), c.name));
    EXPECT_EQ(process_identity(kid.pid()), c.want) << c.name;
  }
}

TEST(ProcessIdentity, AnExecutableRemovedSinceItStartedKeepsItsName) {
  ScratchConfig scratch;
  for (auto [name, want] : {std::pair{"wexo-server", ProcessIdentity::Ours}, {"helper", ProcessIdentity::Foreign}}) {
    fs::path exe = copy_of_sleep(scratch.dir(), name);
    Kid kid = run_program(exe);
    // The file may go only after the exec, which run_program has waited for; removed sooner, there
    // would be nothing to run.
    fs::remove(exe);
    // Confirms the premise: the kernel appends " (deleted)" to the link's target, so a plain
    // comparison of file names would take "wexo-server (deleted)" for a foreign program.
    ASSERT_TRUE(fs::read_symlink(fs::path("/proc") / std::to_string(kid.pid()) / "exe").native().ends_with(" (deleted)"));
    EXPECT_EQ(process_identity(kid.pid()), want) << name;
  }
}

TEST(ProcessIdentity, ThisClientsOwnExecutableIsOursWhateverItsCommandName) {
  // The child is forked without an exec, so its executable link still leads to this test binary;
  // the misleading command name must not outweigh that.
  Kid kid = renamed_kid("firefox");
  EXPECT_EQ(process_identity(kid.pid()), ProcessIdentity::Ours);
}

TEST(ProcessIdentity, WithoutAnExecutableLinkTheCommandNameDecides) {
  struct Case {
    std::string comm;
    ProcessIdentity want;
  } cases[] = {
      {"wexo-server", ProcessIdentity::Ours},
      {"sleep", ProcessIdentity::Foreign},
      {"", ProcessIdentity::Unreadable},
      {"\xff\xfe", ProcessIdentity::Unreadable},
  };
  for (const auto& c : cases) {
    Kid dead = zombie(c.comm);  // a zombie has no executable link left
    EXPECT_EQ(process_identity(dead.pid()), c.want) << '"' << c.comm << '"';
  }
  // In a container pid 2 may be some other process or none, so the check runs only where the
  // command name confirms the kernel thread.
  if (slurp("/proc/2/comm") == "kthreadd\n") {  // a kernel thread: no executable link
    EXPECT_EQ(process_identity(2), ProcessIdentity::Foreign);
  }
}

TEST(ProcessIdentity, NoProcessIsUnreadable) {
  // 1073741823 is 2^30 - 1, far above the highest pid Linux hands out (4194304), so no process can
  // have it.
  for (std::int32_t pid : {0, -1, INT_MIN, 1073741823})
    EXPECT_EQ(process_identity(pid), ProcessIdentity::Unreadable) << pid;
}

TEST(ProcessAlive, ExistsAndIsNoZombie) {
  Kid live = renamed_kid("live");
  Kid odd_name = renamed_kid("\xff\xfe");  // a name that is not UTF-8 does not make it dead
  Kid dead = zombie();
  EXPECT_TRUE(process_alive(::getpid()));
  EXPECT_TRUE(process_alive(live.pid()));
  EXPECT_TRUE(process_alive(odd_name.pid()));
  EXPECT_FALSE(process_alive(dead.pid()));
  // To kill(), 0 and -1 stand for groups of processes, so a probe that passed them on unchecked
  // could succeed and report a process that does not exist.
  for (std::int32_t pid : {0, -1, INT_MIN, 1073741823}) EXPECT_FALSE(process_alive(pid)) << pid;
}

TEST(ProcessAlive, AProcessWeMayNotSignalCountsAsGone) {
  Kid root_kid = renamed_kid("rooted");
  // Without CAP_KILL even the probing signal 0 is refused for another user's process. If the child
  // could not change its user it exits with 90 and says nothing, so the comparison below fails
  // instead of passing by accident.
  auto seen = as_nobody(false, [&] { return process_alive(root_kid.pid()) ? "alive" : "gone"; });
  EXPECT_EQ(seen.said, "gone");
}

// Pids that must never be signalled, reaped by a client that leads a session of its own as an
// unprivileged user: a wrong signal to 0, our own pid or a negative number would end that client,
// one to pid 1 would be refused.
TEST(Reap, StaleLowNegativeOrOwnPidsOnlyLoseTheirRecords) {
  ScratchConfig config;
  // Neither record exists yet, so this hands over just the directory, which the unprivileged
  // client needs in order to create and remove the files itself.
  config.give_to(kNobody);
  auto run = as_nobody(false, [&] {
    // Expectations that fail in the forked child would not reach the parent's test result, so
    // mistakes are gathered as text and sent back through the pipe.
    std::string wrong;
    // getpid() runs inside the child and so names the reaping client. The last three exceed a
    // signed 32-bit pid: cut to 32 bits, 2147483648 becomes INT_MIN, 2147483653 becomes
    // -2147483643 and 4294967295 becomes -1, which kill() takes as every process it may signal.
    const std::string pids[] = {"0", "1", std::to_string(::getpid()), "2147483648", "2147483653", "4294967295"};
    for (const std::string& pid : pids) {
      write_file(config.pid(), pid);
      write_file(config.lock(), pid);
      reap_recorded_daemon(std::nullopt);
      if (fs::exists(config.pid()) || slurp(config.lock()) != "") wrong += pid + " kept its records; ";
      // The record names a different pid from the one passed in, and it is expected to go all the
      // same.
      write_file(config.pid(), "77777");
      reap_recorded_daemon(static_cast<std::uint32_t>(std::stoul(pid)));  // given outright
      if (fs::exists(config.pid())) wrong += pid + " given: records kept; ";
    }
    return wrong;
  });
  EXPECT_TRUE(exited_cleanly(run.status)) << "the reaping client itself was hit, status " << run.status;
  EXPECT_EQ(run.said, "");
}

TEST(Reap, ProcessesOtherThanTheRecordedServerAreNotSignalled) {
  ScratchConfig config;
  log::Capture capture;

  // A zombie is gone already.
  Kid dead = zombie();
  write_file(config.pid(), std::to_string(dead.pid()));
  reap_recorded_daemon(std::nullopt);
  expect_records_dropped(config);

  // Another program under the recorded pid.
  Kid foreign = run_program(copy_of_sleep(config.dir(), "sleep"));
  write_file(config.pid(), std::to_string(foreign.pid()));
  write_file(config.lock(), std::to_string(foreign.pid()));
  reap_recorded_daemon(std::nullopt);
  EXPECT_TRUE(foreign.running());
  expect_records_dropped(config);

  // One of our own programs that started after the record was written: the pid was recycled.
  Kid app = run_program(copy_of_sleep(config.dir(), "wexo-app"));
  write_file(config.pid(), std::to_string(app.pid()));
  // The age is what makes this pid recycled: the process started just now, an hour after the time
  // its record bears.
  age_by_an_hour(config.pid());
  reap_recorded_daemon(std::nullopt);
  EXPECT_TRUE(app.running());
  expect_records_dropped(config);

  // A server of ours that started before its record was written but holds no seat: with the seat
  // free, no server of this configuration runs (it may be another configuration's).
  Kid seatless = run_program(copy_of_sleep(config.dir(), "wexo-server"));
  write_file(config.pid(), std::to_string(seatless.pid()));
  reap_recorded_daemon(std::nullopt);
  EXPECT_TRUE(seatless.running());
  expect_records_dropped(config);

  // The same process named by a seat lock that someone else holds: the content proves nothing.
  {
    // The lock is held by this test while its content names the app, so a held seat alone must not
    // be taken as proof that the named process holds it.
    UniqueFd seat = hold_seat(config.lock(), std::to_string(app.pid()));
    write_file(config.pid(), std::to_string(app.pid()));
    age_by_an_hour(config.pid());
    reap_recorded_daemon(std::nullopt);
    EXPECT_TRUE(app.running());
    EXPECT_FALSE(fs::exists(config.pid()));
    EXPECT_EQ(slurp(config.lock()), std::to_string(app.pid()));  // held: left as it is
    // And named by the seat alone.
    reap_recorded_daemon(std::nullopt);
    EXPECT_TRUE(app.running());
  }

  EXPECT_EQ(joined(capture.messages(log::Level::Warn)), "");
  EXPECT_TRUE(exited_cleanly(dead.ended()));
}

TEST(Reap, TheRecordedServerIsTerminated) {
  ScratchConfig config;
  log::Capture capture;

  // The seat holder, however old its pid record.
  Kid holder = stand_in({.listen = false});
  // The record now looks older than the process, which spared the app in the test above; here the
  // process really holds the seat, and that has to outweigh the age.
  age_by_an_hour(config.pid());
  reap_recorded_daemon(std::nullopt);
  // ended() does not block, so this also requires the reaping call to return only after the
  // process has died.
  EXPECT_TRUE(killed_by(holder.ended(), SIGTERM));
  expect_records_dropped(config);

  EXPECT_EQ(joined(capture.messages(log::Level::Warn)), reaping(holder.pid()) + "\n");
}

TEST(Reap, AServerThatIgnoresSigtermIsKilled) {
  ScratchConfig config;
  Kid holder = stand_in({.listen = false, .ignore_sigterm = true});
  reap_recorded_daemon(std::nullopt);
  EXPECT_TRUE(killed_by(holder.ended(), SIGKILL));
  expect_records_dropped(config);
}

// As an unprivileged client that may signal anyone (CAP_KILL) but may not read another user's
// executable link: a process whose command name is not text cannot be identified.
TEST(Reap, AProcessThatCannotBeIdentifiedIsLeftAloneWithItsRecords) {
  ScratchConfig config;
  Kid odd = renamed_kid("\xff\xfe");
  write_file(config.pid(), std::to_string(odd.pid()));
  UniqueFd seat = hold_seat(config.lock(), std::to_string(odd.pid()));
  // Has to follow the two writes, because give_to changes the owner of files that already exist.
  // The lock taken above belongs to the open file and is not affected.
  config.give_to(kNobody);
  // Keeping CAP_KILL is essential: without it the process would count as gone, as in the next
  // test, and its record would be dropped.
  auto run = as_nobody(true, [] {
    log::Capture capture;
    reap_recorded_daemon(std::nullopt);
    // Just one string comes back from the child, so the warnings and the note travel together,
    // parted by the newline that joined() adds.
    return joined(capture.messages(log::Level::Warn)) + seat_holder_note();
  });
  const std::string pid = std::to_string(odd.pid());
  EXPECT_EQ(run.said, "recorded daemon pid " + pid +
                          " is alive but its executable cannot be identified; keeping its record and leaving it "
                          "alone\n; the server seat is still held by pid " +
                          pid + ", whose executable can no longer be read — likely a stranded server; check it "
                                "with `ps -p " + pid + "` before killing it");
  EXPECT_TRUE(odd.running());
  EXPECT_TRUE(fs::exists(config.pid()));
}

TEST(Reap, AProcessOfAnotherUserCountsAsGone) {
  ScratchConfig config;
  Kid root_kid = renamed_kid("wexo-server");
  write_file(config.pid(), std::to_string(root_kid.pid()));
  config.give_to(kNobody);
  auto run = as_nobody(false, [] {
    reap_recorded_daemon(std::nullopt);
    return std::string();
  });
  EXPECT_TRUE(exited_cleanly(run.status));
  EXPECT_TRUE(root_kid.running());
  expect_records_dropped(config);
}

TEST(SeatHolderNote, ExplainsWhoStillHoldsTheSeat) {
  ScratchConfig config;
  EXPECT_EQ(seat_holder_note(), "");
  write_file(config.lock(), "4242");  // not held
  EXPECT_EQ(seat_holder_note(), "");

  Kid dead = zombie();
  Kid foreign = run_program(copy_of_sleep(config.dir(), "sleep"));
  const std::string d = std::to_string(dead.pid()), f = std::to_string(foreign.pid());
  {
    UniqueFd seat = hold_seat(config.lock(), d);
    EXPECT_EQ(seat_holder_note(), "; the server seat is still held, but its recorded pid " + d +
                                      " is no longer alive — find the holder of daemon.lock before killing anything");
  }
  {
    UniqueFd seat = hold_seat(config.lock(), f);
    EXPECT_EQ(seat_holder_note(), "; the server seat is still held, but its recorded pid " + f +
                                      " now names an unrelated process — find the holder of daemon.lock before "
                                      "killing anything");
  }
  // stand_in takes the lock with a blocking flock, so the holds above must have ended with their
  // blocks; otherwise the child would never report ready and the test would hang.
  Kid server = stand_in({.listen = false});
  const std::string s = std::to_string(server.pid());
  EXPECT_EQ(seat_holder_note(),
            "; the server seat is still held by pid " + s + ", which could not be reaped — `kill " + s + "` and retry");
}

TEST(Stop, WithoutAServerOnlyALeftoverSocketFileGoes) {
  ScratchConfig config;
  write_file(config.sock(), "");
  stop();
  EXPECT_FALSE(fs::exists(config.sock()));
  EXPECT_FALSE(fs::exists(config.lock()));
  EXPECT_FALSE(fs::exists(config.pid()));
}

TEST(Stop, AServerThatExitsOnRequestIsNeverSignalled) {
  ScratchConfig config;
  log::Capture capture;
  Kid server = stand_in({});
  stop();
  EXPECT_TRUE(exited_cleanly(server.ended()));
  expect_records_dropped(config);
  EXPECT_FALSE(fs::exists(config.sock()));
  EXPECT_EQ(joined(capture.messages(log::Level::Warn)), "");
}

TEST(Stop, AServerThatClosesItsEndpointButStaysIsReaped) {
  ScratchConfig config;
  log::Capture capture;
  // It closes the listener but keeps running with the seat lock still open, so a closed endpoint
  // must not be mistaken for a finished server.
  Kid server = stand_in({.on_shutdown = StandInPlan::OnShutdown::CloseEndpoint});
  stop();
  EXPECT_TRUE(killed_by(server.ended(), SIGTERM));
  expect_records_dropped(config);
  EXPECT_FALSE(fs::exists(config.sock()));
  const std::string pid = std::to_string(server.pid());
  EXPECT_EQ(joined(capture.messages(log::Level::Warn)),
            "daemon pid " + pid + " released its endpoint but has not exited yet\n" + reaping(server.pid()) + "\n");
}

TEST(Stop, AServerThatNoLongerAcceptsCannotHoldItUp) {
  ScratchConfig config;
  Kid server = stand_in({.accept = false});
  // A queue length of 0 can still admit a connection, so connections are added until one is
  // refused. From then on a plain blocking connect would wait for room that never comes.
  auto queued = fill_backlog();
  stop();
  EXPECT_TRUE(killed_by(server.ended(), SIGTERM));
  expect_records_dropped(config);
}

TEST(ReapStranded, AHolderThatAnswersOrClosesIsLeftAlone) {
  // A holder whose answer drips has answered: its first byte says so, and the rest is not
  // waited for (it used to hold the caller for as long as the drip went on).
  for (auto on_version : {StandInPlan::OnVersion::Answer, StandInPlan::OnVersion::Close, StandInPlan::OnVersion::Drip}) {
    ScratchConfig config;
    // Waiting for the whole dripped answer would take 1048576 bytes at 50 ms each, about 14.5
    // hours, so a caller that reads to the end would hang here.
    Kid server = stand_in({.on_version = on_version});
    const std::string pid = std::to_string(server.pid()) + "\n";
    reap_stranded();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(slurp(config.pid()), pid);
    EXPECT_EQ(slurp(config.lock()), pid);
    EXPECT_TRUE(fs::exists(config.sock()));
  }
}

TEST(ReapStranded, AHolderThatStaysSilentIsReaped) {
  ScratchConfig config;
  log::Capture capture;
  Kid server = stand_in({.on_version = StandInPlan::OnVersion::Silent});
  reap_stranded();
  EXPECT_TRUE(killed_by(server.ended(), SIGTERM));
  expect_records_dropped(config);
  EXPECT_FALSE(fs::exists(config.sock()));
  auto warnings = capture.messages(log::Level::Warn);
  // Asserted, not just expected, because the lines below index both messages.
  ASSERT_EQ(warnings.size(), 2u) << joined(warnings);
  // The measured time varies, so only the fixed ends of the message are compared. Error 11 is
  // EAGAIN, which a socket read reports when its receive timeout runs out.
  EXPECT_TRUE(warnings[0].starts_with("daemon version reply timed out after 1")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("s: Resource temporarily unavailable (os error 11)")) << warnings[0];
  EXPECT_EQ(warnings[1], reaping(server.pid()));
}

TEST(ReapStranded, AHolderThatCannotBeReachedIsReaped) {
  for (bool listens : {false, true}) {
    ScratchConfig config;
    Kid server = stand_in({.listen = listens, .accept = false});  // no socket, or a full queue
    auto queued = listens ? fill_backlog() : std::vector<UniqueFd>();
    reap_stranded();
    EXPECT_TRUE(killed_by(server.ended(), SIGTERM)) << "listens " << listens;
    expect_records_dropped(config);
    EXPECT_FALSE(fs::exists(config.sock()));
  }
}

TEST(ReapStranded, AFreeSeatWithTheRecordOfAnotherProgramOnlyLosesTheRecords) {
  ScratchConfig config;
  Kid foreign = run_program(copy_of_sleep(config.dir(), "sleep"));
  write_file(config.pid(), std::to_string(foreign.pid()));
  write_file(config.lock(), std::to_string(foreign.pid()));
  // A plain file stands in for the socket and nobody holds the lock, so no connection can succeed
  // and the records name a process that must survive.
  write_file(config.sock(), "");
  reap_stranded();
  EXPECT_TRUE(foreign.running());
  expect_records_dropped(config);
  EXPECT_FALSE(fs::exists(config.sock()));
}

}  // namespace
}  // namespace wexo::local_server
