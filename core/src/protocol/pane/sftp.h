// SFTP work on an SSH pane's remote machine: the operations and copy jobs the client may ask for,
// and the directory entries, results and job reports the server answers with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flat_variant.h"
#include "base/debug.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::protocol {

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

// The operations on the remote side; every path names a remote path.
namespace sftp_op {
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
}  // namespace sftp_op

struct SftpOp : FlatVariant<sftp_op::Stat, sftp_op::Mkdir, sftp_op::CreateFile, sftp_op::RemoveFile,
                             sftp_op::RemoveDir, sftp_op::Rename, sftp_op::Chmod, sftp_op::Readlink,
                             sftp_op::Realpath, sftp_op::ReadFile, sftp_op::WriteFile> {
  using FlatVariant::FlatVariant;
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

namespace op_result {
struct Done : json::UnitVariant {};
// A file's entry and its whole content.
struct File {
  SftpEntry entry;
  SftpBytes bytes;
  bool operator==(const File&) const = default;
};
}  // namespace op_result

// The outcome of one operation: done, the entry it describes (stat), a path it returns such as
// a link's target (link), the server's failure text (error), or a file with its content.
struct SftpOpResult : std::variant<op_result::Done, SftpEntry, std::string, std::string, op_result::File> {
  using variant::variant;

  enum Index : size_t { kDone, kStat, kLink, kError, kFile };
};

// The state of one transfer job.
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

}  // namespace wexo::protocol

namespace wexo::json {

// Bytes as one JSON string of padded standard Base64; text that does not decode fails with the
// Base64 decoder's message.
template <>
struct Codec<protocol::SftpBytes> {
  static Decoded<protocol::SftpBytes> read(Reader& r);
  static Decoded<protocol::SftpBytes> from_value(const Value& v);
  static void write(Writer& w, const protocol::SftpBytes& v);
};

}  // namespace wexo::json

namespace wexo {

// A list of decimal byte values.
template <>
struct Debug<protocol::SftpBytes> {
  static void fmt(DebugFormatter& f, const protocol::SftpBytes& v) { f.value(v.bytes); }
};

}  // namespace wexo

WEXO_JSON_DECLARE(protocol::SftpEntryKind);
WEXO_JSON_DECLARE(protocol::SftpTransferKind);
WEXO_JSON_DECLARE(protocol::SftpJobState);
WEXO_JSON_DECLARE(protocol::SftpEntry);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::SftpEntry>);
WEXO_JSON_DECLARE(protocol::SftpOp);
WEXO_JSON_DECLARE(protocol::SftpTransferSpec);
WEXO_JSON_DECLARE(protocol::SftpOpResult);
WEXO_JSON_DECLARE(protocol::SftpJobProgress);
WEXO_JSON_DECLARE_MEMBER(std::vector<wexo::protocol::SftpJobProgress>);
