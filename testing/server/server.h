// The stand-in server's shared pieces: its options, the fault it was asked to commit, the
// connection peers that several threads write to, and the entry points of each subsystem.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"

namespace wexo::standin {

inline constexpr std::string_view kLogTarget = "wexo_server";
inline constexpr std::string_view kBuild = "standin-26.10.0";
// The pane protocol this server speaks, reported by version and in the control handshake.
inline constexpr std::uint32_t kPaneProtocol = 6;

// Misbehaviours the server commits on purpose so that clients can be tested against them.
enum class Fault {
  None,
  Garbage,        // answers with bytes that are no frame at all
  Oversize,       // announces a frame longer than any peer accepts
  Truncated,      // sends a frame header and half its payload, then closes
  WrongKind,      // answers with a message of a kind the request did not ask for
  UnknownId,      // answers a control request under an id nobody used
  Stall,          // reads requests and never answers
  CloseMidReply,  // closes the connection in the middle of a reply frame
  SecondHello,    // sends a second HELLO_OK after the first reply
};

// The fault named by WEXO_STANDIN_FAULT, read once; none when unset or unknown.
Fault fault();
std::optional<Fault> parse_fault(std::string_view name);

// One connection's sending side. Frames from several threads (a request's answer, a pane's
// output, a pushed event) never interleave: the whole frame is written under one lock, which the
// writers take in the order they asked for it. (A plain mutex lets a thread that writes frame
// after frame, such as a flood of events, take it back before a waiting answer's thread wakes,
// and so hold that answer back for as long as the flood lasts.)
class Peer {
 public:
  explicit Peer(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  Result<void> send(std::uint8_t kind, std::string_view payload);
  // Raw bytes, for the fault modes that must break the framing.
  Result<void> send_raw(std::string_view bytes);
  // Runs `write` on the connection's descriptor with the frame lock held, for the fault modes
  // that write at a pace of their own: nothing else goes out meanwhile.
  void hold(const std::function<void(int fd)>& write);
  // Stops both directions, so that the thread reading this connection ends too.
  void hang_up();
  bool gone() const { return gone_.load(); }

 private:
  class TurnLock {
   public:
    void lock();
    void unlock();

   private:
    std::mutex mu_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0, serving_ = 0;
  };

  UniqueFd fd_;
  TurnLock write_mu_;
  std::atomic<bool> gone_{false};
};

// Acts on a fault that concerns one answer about to be sent: true when the fault took the
// answer's place (the caller then sends nothing more on this connection).
bool commit_reply_fault(Peer& peer, std::uint8_t kind, std::string_view payload);

// Asks the main loop to shut the server down (from a signal handler too).
void request_shutdown();
// Wakes the main loop to look at what was asked of it (a hand-over).
void wake_main_loop();

// The instance text of this process: different for every start.
const std::string& instance();
std::uint64_t uptime_secs();

// Tells the control clients that a pane's program has ended.
void announce_pane_exit(std::uint64_t pane, std::optional<std::int32_t> code);

// Connection handlers; each owns its connection and returns when it ends.
void serve_control(UniqueFd fd);
void serve_pane(UniqueFd fd);

}  // namespace wexo::standin
