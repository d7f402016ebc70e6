// SFTP work on an SSH pane's remote machine: the operations and copy jobs the client may ask for,
// and the directory entries, results and job reports the server answers with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "json/declare.h"
#include "json/schema.h"
#include "json/unit_codec.h"

namespace wexo::daemon {

// The numeric values do not travel; the enumeration schemas below map each enumerator to text.
// Reordering them leaves the format alone, while renaming a text breaks it.
enum class SftpEntryKind : uint8_t { File, Dir, Symlink };
enum class SftpTransferKind : uint8_t { Upload, Download };
// Error says only that the job failed; the message has its own field in SftpJobProgress.
enum class SftpJobState : uint8_t { Running, Done, Error, Cancelled };

// Raw bytes that travel as standard, padded Base64 text.
struct SftpBytes {
  // The wrapper exists as a type of its own so that the Codec and Debug specializations below
  // apply to it and not to every byte vector.
  std::vector<uint8_t> bytes;
  bool operator==(const SftpBytes&) const = default;
};

// One item on the remote side. It serves both as the answer to a stat and as the description that
// goes with a file's content.
struct SftpEntry {
  std::string name;
  SftpEntryKind kind = SftpEntryKind::File;
  // This and the next three fields may be missing from a message, so a zero can mean either a real
  // zero or a value that was not sent.
  uint64_t size = 0;
  uint64_t mtime = 0;
  uint32_t permissions = 0;
  // Kept apart from kind, so that a link to a directory can still be reported as Symlink while the
  // client learns that it leads to a directory.
  bool target_is_dir = false;

  bool operator==(const SftpEntry&) const = default;
};

// The operations on the remote side; every path names a remote path.
namespace sftp_op {
// Most operations hold nothing but a path, yet each has its own struct, because the type is what
// selects the alternative in SftpOp and with it the tag that is sent.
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
// The two paths have the same type, so a swapped pair compiles; from comes first, here and in the
// array form.
struct Rename {
  std::string from;
  std::string to;
  bool operator==(const Rename&) const = default;
};
struct Chmod {
  std::string path;
  // JSON has no octal numbers, so a mode written 0644 in C++ travels as 420 (6 * 64 + 4 * 8 + 4).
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
  // The schema does not mark this as defaulted, so the zero here is only the in-memory start value
  // and does not fill in for a limit left out of a request.
  uint64_t max_bytes = 0;
  bool operator==(const ReadFile&) const = default;
};
struct WriteFile {
  std::string path;
  // The content travels in the same message as the path. Base64 turns every 3 bytes into 4
  // characters, so 3000 bytes become 4000 characters of text.
  SftpBytes bytes;
  bool operator==(const WriteFile&) const = default;
};
}  // namespace sftp_op

// Deriving from the variant gives the operations a type of their own for the schema, and the
// inherited constructors let any of the structs above convert to it directly. Keep the order of
// the alternatives the same as in the tagged schema below.
struct SftpOp : std::variant<sftp_op::Stat, sftp_op::Mkdir, sftp_op::CreateFile, sftp_op::RemoveFile,
                             sftp_op::RemoveDir, sftp_op::Rename, sftp_op::Chmod, sftp_op::Readlink,
                             sftp_op::Realpath, sftp_op::ReadFile, sftp_op::WriteFile> {
  using variant::variant;
};

// One copy job between the local side and the remote side.
struct SftpTransferSpec {
  uint64_t pane_id = 0;
  // Decides which of local and remote is the source: Upload copies from local to remote, Download
  // the other way.
  SftpTransferKind kind = SftpTransferKind::Upload;
  std::filesystem::path local;  // must be valid UTF-8 to be sent
  std::string remote;
  // False in memory by default, but required in a message, so the sender has to state it for
  // single files too.
  bool recursive = false;

  bool operator==(const SftpTransferSpec&) const = default;
};

namespace op_result {
// Carries no data, which is why it has no record schema and appears as a unit variant in
// SftpOpResult.
struct Done : UnitVariant {};
// A file's entry and its whole content.
struct File {
  // The entry describes the same file whose content follows in bytes, so the client needs no
  // separate stat.
  SftpEntry entry;
  SftpBytes bytes;
  bool operator==(const File&) const = default;
};
}  // namespace op_result

// The outcome of one operation: done, the entry it describes (stat), a path it returns such as
// a link's target (link), the server's failure text (error), or a file with its content.
struct SftpOpResult : std::variant<op_result::Done, SftpEntry, std::string, std::string, op_result::File> {
  using variant::variant;

  // Two alternatives are std::string, so a string cannot be converted to the variant or fetched
  // with std::get by type. Build and read them by position, for example with
  // std::in_place_index<kError>, and keep this list in step with the alternatives: kLink is 2 and
  // kError is 3.
  enum Index : size_t { kDone, kStat, kLink, kError, kFile };
};

// The state of one transfer job.
struct SftpJobProgress {
  // The first four fields are required in a message; from current onward each one may be left out.
  uint64_t job_id = 0;
  uint64_t pane_id = 0;
  SftpTransferKind kind = SftpTransferKind::Upload;
  SftpJobState state = SftpJobState::Running;
  std::string current;
  uint64_t bytes_done = 0;
  // Zero when the total was not sent, so code that works out a percentage has to check it before
  // dividing.
  uint64_t bytes_total = 0;
  // The type does not tie this to state, so whoever fills in a report has to keep the two in
  // agreement.
  std::optional<std::string> error;
  // Plain text here, while SftpTransferSpec holds its local side as a filesystem path.
  std::string local;
  std::string remote;

  bool operator==(const SftpJobProgress&) const = default;
};

}  // namespace wexo::daemon

namespace wexo::json {

// Bytes as one JSON string of padded standard Base64; text that does not decode fails with the
// Base64 decoder's message.
template <>
struct Codec<daemon::SftpBytes> {
  // Used while parsing text. It charges the reader for the decoded size, which from_value cannot
  // do because it works on a value already parsed.
  static Decoded<daemon::SftpBytes> read(Reader& r);
  static Decoded<daemon::SftpBytes> from_value(const Value& v);
  static void write(Writer& w, const daemon::SftpBytes& v);
};

// The lowercase text is the spelling for messages and the capitalized one is the enumerator's
// name.
template <>
inline constexpr auto schema<daemon::SftpEntryKind> = enumeration<daemon::SftpEntryKind>(
    "SftpEntryKind",
    choice(daemon::SftpEntryKind::File, "file", "File"),
    choice(daemon::SftpEntryKind::Dir, "dir", "Dir"),
    choice(daemon::SftpEntryKind::Symlink, "symlink", "Symlink"));

template <>
inline constexpr auto schema<daemon::SftpTransferKind> = enumeration<daemon::SftpTransferKind>(
    "SftpTransferKind",
    choice(daemon::SftpTransferKind::Upload, "upload", "Upload"),
    choice(daemon::SftpTransferKind::Download, "download", "Download"));

template <>
inline constexpr auto schema<daemon::SftpJobState> = enumeration<daemon::SftpJobState>(
    "SftpJobState",
    choice(daemon::SftpJobState::Running, "running", "Running"),
    choice(daemon::SftpJobState::Done, "done", "Done"),
    choice(daemon::SftpJobState::Error, "error", "Error"),
    choice(daemon::SftpJobState::Cancelled, "cancelled", "Cancelled"));

// The defaulted fields come last, so the array form can stop early: a name and a kind are enough,
// as in ["src","dir"].
template <>
inline constexpr auto schema<daemon::SftpEntry> = record<daemon::SftpEntry>(
    "SftpEntry",
    field<&daemon::SftpEntry::name>("name"),
    field<&daemon::SftpEntry::kind>("kind"),
    field<&daemon::SftpEntry::size>("size").defaulted(),
    field<&daemon::SftpEntry::mtime>("mtime").defaulted(),
    field<&daemon::SftpEntry::permissions>("permissions").defaulted(),
    field<&daemon::SftpEntry::target_is_dir>("target_is_dir").defaulted());

// Writes the schema of an operation whose only field is path, with #Name turning the struct's name
// into the record's name: Stat gives "Stat". The semicolon is left to each use, and the macro is
// undefined afterwards so that it does not leak into files that include this header.
#define WEXO_SFTP_PATH_OP(Name)                                          \
  template <>                                                           \
  inline constexpr auto schema<daemon::sftp_op::Name> = record<daemon::sftp_op::Name>( \
      #Name, field<&daemon::sftp_op::Name::path>("path"))
WEXO_SFTP_PATH_OP(Stat);
WEXO_SFTP_PATH_OP(Mkdir);
WEXO_SFTP_PATH_OP(CreateFile);
WEXO_SFTP_PATH_OP(RemoveFile);
WEXO_SFTP_PATH_OP(RemoveDir);
WEXO_SFTP_PATH_OP(Readlink);
WEXO_SFTP_PATH_OP(Realpath);
#undef WEXO_SFTP_PATH_OP

// Written out by hand because the macro above fits only structs with a single path field.
template <>
inline constexpr auto schema<daemon::sftp_op::Rename> = record<daemon::sftp_op::Rename>(
    "Rename", field<&daemon::sftp_op::Rename::from>("from"), field<&daemon::sftp_op::Rename::to>("to"));

template <>
inline constexpr auto schema<daemon::sftp_op::Chmod> = record<daemon::sftp_op::Chmod>(
    "Chmod", field<&daemon::sftp_op::Chmod::path>("path"), field<&daemon::sftp_op::Chmod::mode>("mode"));

template <>
inline constexpr auto schema<daemon::sftp_op::ReadFile> = record<daemon::sftp_op::ReadFile>(
    "ReadFile",
    field<&daemon::sftp_op::ReadFile::path>("path"),
    field<&daemon::sftp_op::ReadFile::max_bytes>("max_bytes"));

template <>
inline constexpr auto schema<daemon::sftp_op::WriteFile> = record<daemon::sftp_op::WriteFile>(
    "WriteFile",
    field<&daemon::sftp_op::WriteFile::path>("path"),
    field<&daemon::sftp_op::WriteFile::bytes>("bytes"));

// The entries follow the alternatives of SftpOp one for one. A new operation needs its struct, its
// place in the variant, its own schema, an entry here, and a declaration and definition of its
// codec.
template <>
inline constexpr auto schema<daemon::SftpOp> = tagged<daemon::SftpOp>(
    "SftpOp",
    struct_variant<daemon::sftp_op::Stat>("stat"),
    struct_variant<daemon::sftp_op::Mkdir>("mkdir"),
    struct_variant<daemon::sftp_op::CreateFile>("create-file"),
    struct_variant<daemon::sftp_op::RemoveFile>("remove-file"),
    struct_variant<daemon::sftp_op::RemoveDir>("remove-dir"),
    struct_variant<daemon::sftp_op::Rename>("rename"),
    struct_variant<daemon::sftp_op::Chmod>("chmod"),
    struct_variant<daemon::sftp_op::Readlink>("readlink"),
    struct_variant<daemon::sftp_op::Realpath>("realpath"),
    struct_variant<daemon::sftp_op::ReadFile>("read-file"),
    struct_variant<daemon::sftp_op::WriteFile>("write-file"));

// No field is defaulted, so the in-memory defaults of the struct, such as Upload, do not stand in
// for values missing from a request.
template <>
inline constexpr auto schema<daemon::SftpTransferSpec> = record<daemon::SftpTransferSpec>(
    "SftpTransferSpec",
    field<&daemon::SftpTransferSpec::pane_id>("pane_id"),
    field<&daemon::SftpTransferSpec::kind>("kind"),
    field<&daemon::SftpTransferSpec::local>("local"),
    field<&daemon::SftpTransferSpec::remote>("remote"),
    field<&daemon::SftpTransferSpec::recursive>("recursive"));

template <>
inline constexpr auto schema<daemon::op_result::File> = record<daemon::op_result::File>(
    "File", field<&daemon::op_result::File::entry>("entry"), field<&daemon::op_result::File::bytes>("bytes"));

// The stat, link and error entries give no type, and link and error both hold a string, so only
// their position ties them to the right alternative. Swapping those two would still compile and
// would present failures as link targets.
template <>
inline constexpr auto schema<daemon::SftpOpResult> = tagged<daemon::SftpOpResult>(
    "SftpOpResult",
    unit_variant("done", "Done"),
    newtype_variant("stat", "Stat"),
    newtype_variant("link", "Link"),
    newtype_variant("error", "Error"),
    struct_variant<daemon::op_result::File>("file"));

// A report may stop after state, since the defaulted fields are all at the end.
template <>
inline constexpr auto schema<daemon::SftpJobProgress> = record<daemon::SftpJobProgress>(
    "SftpJobProgress",
    field<&daemon::SftpJobProgress::job_id>("job_id"),
    field<&daemon::SftpJobProgress::pane_id>("pane_id"),
    field<&daemon::SftpJobProgress::kind>("kind"),
    field<&daemon::SftpJobProgress::state>("state"),
    field<&daemon::SftpJobProgress::current>("current").defaulted(),
    field<&daemon::SftpJobProgress::bytes_done>("bytes_done").defaulted(),
    field<&daemon::SftpJobProgress::bytes_total>("bytes_total").defaulted(),
    field<&daemon::SftpJobProgress::error>("error").defaulted(),
    field<&daemon::SftpJobProgress::local>("local").defaulted(),
    field<&daemon::SftpJobProgress::remote>("remote").defaulted());

}  // namespace wexo::json

namespace wexo {

// A list of decimal byte values.
template <>
struct Debug<daemon::SftpBytes> {
  // The bytes 0x68 0x69 are shown as the numbers 104 and 105, not as Base64, so the debug text
  // differs from what is sent.
  static void fmt(DebugFormatter& f, const daemon::SftpBytes& v) { f.value(v.bytes); }
};

}  // namespace wexo

// Each declaration here is paired with a WEXO_JSON_DEFINE in sftp.cc. SftpBytes is not listed
// because its Codec is written by hand above.
WEXO_JSON_DECLARE(daemon::SftpEntryKind);
WEXO_JSON_DECLARE(daemon::SftpTransferKind);
WEXO_JSON_DECLARE(daemon::SftpJobState);
WEXO_JSON_DECLARE(daemon::SftpEntry);
WEXO_JSON_DECLARE(daemon::sftp_op::Stat);
WEXO_JSON_DECLARE(daemon::sftp_op::Mkdir);
WEXO_JSON_DECLARE(daemon::sftp_op::CreateFile);
WEXO_JSON_DECLARE(daemon::sftp_op::RemoveFile);
WEXO_JSON_DECLARE(daemon::sftp_op::RemoveDir);
WEXO_JSON_DECLARE(daemon::sftp_op::Rename);
WEXO_JSON_DECLARE(daemon::sftp_op::Chmod);
WEXO_JSON_DECLARE(daemon::sftp_op::Readlink);
WEXO_JSON_DECLARE(daemon::sftp_op::Realpath);
WEXO_JSON_DECLARE(daemon::sftp_op::ReadFile);
WEXO_JSON_DECLARE(daemon::sftp_op::WriteFile);
WEXO_JSON_DECLARE(daemon::SftpOp);
WEXO_JSON_DECLARE(daemon::SftpTransferSpec);
WEXO_JSON_DECLARE(daemon::op_result::File);
WEXO_JSON_DECLARE(daemon::SftpOpResult);
WEXO_JSON_DECLARE(daemon::SftpJobProgress);
