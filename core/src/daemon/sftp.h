// SFTP work on an SSH pane's remote machine: the operations and copy jobs the client may ask for,
// and the directory entries, results and job reports the server answers with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wexo::daemon {

enum class SftpEntryKind : uint8_t { File, Dir, Symlink };
enum class SftpTransferKind : uint8_t { Upload, Download };
enum class SftpJobState : uint8_t { Running, Done, Error, Cancelled };

// Raw bytes that travel as standard, padded Base64 text.
struct SftpBytes {
  std::vector<uint8_t> bytes;
  bool operator==(const SftpBytes&) const = default;
};

struct SftpEntry {
  std::string name;
  SftpEntryKind kind = SftpEntryKind::File;
  uint64_t size = 0;
  uint64_t mtime = 0;
  uint32_t permissions = 0;
  bool target_is_dir = false;

  bool operator==(const SftpEntry&) const = default;
};

// One file operation on the remote side; every path names a remote path.
struct SftpOp {
  struct Stat {
    std::string path;
    bool operator==(const Stat&) const = default;
  };
  struct Mkdir {
    std::string path;
    bool operator==(const Mkdir&) const = default;
  };
  struct CreateFile {
    std::string path;
    bool operator==(const CreateFile&) const = default;
  };
  struct RemoveFile {
    std::string path;
    bool operator==(const RemoveFile&) const = default;
  };
  struct RemoveDir {
    std::string path;
    bool operator==(const RemoveDir&) const = default;
  };
  struct Rename {
    std::string from;
    std::string to;
    bool operator==(const Rename&) const = default;
  };
  struct Chmod {
    std::string path;
    uint32_t mode = 0;
    bool operator==(const Chmod&) const = default;
  };
  struct Readlink {
    std::string path;
    bool operator==(const Readlink&) const = default;
  };
  struct Realpath {
    std::string path;
    bool operator==(const Realpath&) const = default;
  };
  struct ReadFile {
    std::string path;
    uint64_t max_bytes = 0;
    bool operator==(const ReadFile&) const = default;
  };
  struct WriteFile {
    std::string path;
    SftpBytes bytes;
    bool operator==(const WriteFile&) const = default;
  };
  std::variant<Stat, Mkdir, CreateFile, RemoveFile, RemoveDir, Rename, Chmod, Readlink, Realpath,
               ReadFile, WriteFile>
      value;

  bool operator==(const SftpOp&) const = default;
};

// One copy job between the local side and the remote side.
struct SftpTransferSpec {
  uint64_t pane_id = 0;
  SftpTransferKind kind = SftpTransferKind::Upload;
  std::filesystem::path local;  // must be valid UTF-8 to be sent
  std::string remote;
  bool recursive = false;

  bool operator==(const SftpTransferSpec&) const = default;
};

struct SftpOpResult {
  struct Done {
    bool operator==(const Done&) const = default;
  };
  struct Stat {
    SftpEntry entry;
    bool operator==(const Stat&) const = default;
  };
  struct Link {
    std::string target;
    bool operator==(const Link&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct File {
    SftpEntry entry;
    SftpBytes bytes;
    bool operator==(const File&) const = default;
  };
  std::variant<Done, Stat, Link, Error, File> value;

  bool operator==(const SftpOpResult&) const = default;
};

struct SftpJobProgress {
  uint64_t job_id = 0;
  uint64_t pane_id = 0;
  SftpTransferKind kind = SftpTransferKind::Upload;
  SftpJobState state = SftpJobState::Running;
  std::string current;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  std::optional<std::string> error;
  std::string local;
  std::string remote;

  bool operator==(const SftpJobProgress&) const = default;
};

}  // namespace wexo::daemon
