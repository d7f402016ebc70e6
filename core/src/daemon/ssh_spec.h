// The description of one SSH connection that the server opens on the client's behalf. The client
// only builds, copies, writes and reads it; every field means something to the server alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wexo::daemon {

// An optional value held in an allocation of its own and owned by its holder: a copy copies the
// value (so a copied description owns its whole jump chain), and equality compares the values.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullptr_t) {}
  explicit Boxed(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : ptr_(o.ptr_ ? std::make_unique<T>(*o.ptr_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) ptr_ = o.ptr_ ? std::make_unique<T>(*o.ptr_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  explicit operator bool() const { return ptr_ != nullptr; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T* get() const { return ptr_.get(); }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

enum class SshAuthMode : uint8_t { Auto, Gssapi, Password, PublicKey, Agent, KeyboardInteractive };

enum class SshForwardKind : uint8_t { Local, Remote, Dynamic };

struct SshForwardRule {
  SshForwardKind kind = SshForwardKind::Local;
  std::string bind_host;
  uint16_t bind_port = 0;
  std::string target_host;
  uint16_t target_port = 0;
  std::optional<std::string> description;
  bool enabled = true;

  bool operator==(const SshForwardRule&) const = default;
};

// How the SSH host is reached.
struct SshProxy {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Command {
    std::string command;
    bool operator==(const Command&) const = default;
  };
  struct Socks {
    std::string host;
    uint16_t port = 0;
    bool operator==(const Socks&) const = default;
  };
  struct Http {
    std::string host;
    uint16_t port = 0;
    bool operator==(const Http&) const = default;
  };
  std::variant<None, Command, Socks, Http> value;

  bool operator==(const SshProxy&) const = default;
};

// Algorithm preferences per negotiation category, kept in the order given.
struct SshAlgorithms {
  std::vector<std::string> kex;
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> host_key;
  std::vector<std::string> compression;

  bool operator==(const SshAlgorithms&) const = default;
};

// The terminal type asked for when a description names none.
inline std::string default_term() { return "xterm-256color"; }

struct NativeSshSpec {
  std::string host;
  uint16_t port = 0;
  std::string user;
  SshAuthMode auth_mode = SshAuthMode::Auto;
  std::vector<std::string> identity_files;
  bool agent_forward = false;
  std::optional<std::string> password;
  std::optional<std::map<std::string, std::string>> key_passphrases;
  SshProxy proxy;
  Boxed<NativeSshSpec> jump;
  std::vector<SshForwardRule> forwards;
  std::optional<uint32_t> keepalive_interval_s;
  std::optional<uint32_t> keepalive_count_max;
  std::optional<uint32_t> connect_timeout_s;
  SshAlgorithms algorithms;
  bool x11 = false;
  std::string term = default_term();
  bool verify_host_keys = true;
  bool skip_banner = false;
  bool shell_integration = true;
  bool remote_clipboard_write = false;
  std::vector<std::string> login_script;
  std::optional<std::string> display_name;
  std::optional<std::string> profile_id;

  bool operator==(const NativeSshSpec&) const = default;
};

}  // namespace wexo::daemon
