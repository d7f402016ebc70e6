// The record schemas of protocol/pane/sftp.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/pane/sftp.h"

namespace wexo::json {

// Each choice ties one enumerator to two spellings given separately, here "file" and "File".
// Neither is derived from the enumerator's name, so renaming an enumerator in C++ leaves both
// texts as they are.
template <>
inline constexpr auto schema<protocol::SftpEntryKind> = enumeration<protocol::SftpEntryKind>(
    "SftpEntryKind",
    choice(protocol::SftpEntryKind::File, "file", "File"),
    choice(protocol::SftpEntryKind::Dir, "dir", "Dir"),
    choice(protocol::SftpEntryKind::Symlink, "symlink", "Symlink"));

// Used for the `kind` of both a transfer's request and its progress report, so a change of
// spelling here alters both messages at once.
template <>
inline constexpr auto schema<protocol::SftpTransferKind> = enumeration<protocol::SftpTransferKind>(
    "SftpTransferKind",
    choice(protocol::SftpTransferKind::Upload, "upload", "Upload"),
    choice(protocol::SftpTransferKind::Download, "download", "Download"));

// The reason for an Error state is not part of this enumeration: it travels in the separate
// `error` field of SftpJobProgress.
template <>
inline constexpr auto schema<protocol::SftpJobState> = enumeration<protocol::SftpJobState>(
    "SftpJobState",
    choice(protocol::SftpJobState::Running, "running", "Running"),
    choice(protocol::SftpJobState::Done, "done", "Done"),
    choice(protocol::SftpJobState::Error, "error", "Error"),
    choice(protocol::SftpJobState::Cancelled, "cancelled", "Cancelled"));

// Only `name` and `kind` must be present. An entry given as {"name":"a","kind":"dir"} decodes,
// with size, mtime, permissions and target_is_dir at their defaults, so a reader cannot tell an
// omitted value from one sent equal to its default.
template <>
inline constexpr auto schema<protocol::SftpEntry> = record<protocol::SftpEntry>(
    "SftpEntry",
    field<&protocol::SftpEntry::name>("name"),
    field<&protocol::SftpEntry::kind>("kind"),
    field<&protocol::SftpEntry::size>("size").defaulted(),
    field<&protocol::SftpEntry::mtime>("mtime").defaulted(),
    field<&protocol::SftpEntry::permissions>("permissions").defaulted(),
    field<&protocol::SftpEntry::target_is_dir>("target_is_dir").defaulted());

// Writes the schema of an operation whose only argument is a path. #Name turns the type's name
// into the record's name, so Stat gives the record "Stat" with the one key "path". The body ends
// without a semicolon because each use supplies it. A type without a member called `path` fails to
// compile here.
#define WEXO_SFTP_PATH_OP(Name)                                          \
  template <>                                                           \
  inline constexpr auto schema<protocol::sftp_op::Name> = record<protocol::sftp_op::Name>( \
      #Name, field<&protocol::sftp_op::Name::path>("path"))
// The names made here are those of the records. The tags that select an operation, such as
// "create-file" for CreateFile, are set apart in the schema of SftpOp below.
WEXO_SFTP_PATH_OP(Stat);
WEXO_SFTP_PATH_OP(Mkdir);
WEXO_SFTP_PATH_OP(CreateFile);
WEXO_SFTP_PATH_OP(RemoveFile);
WEXO_SFTP_PATH_OP(RemoveDir);
WEXO_SFTP_PATH_OP(Readlink);
WEXO_SFTP_PATH_OP(Realpath);
#undef WEXO_SFTP_PATH_OP

// The compiler does not check that a key matches its member: exchanging the strings "from" and
// "to" would still build, but would reverse the rename for a peer that keeps the old meaning.
template <>
inline constexpr auto schema<protocol::sftp_op::Rename> = record<protocol::sftp_op::Rename>(
    "Rename", field<&protocol::sftp_op::Rename::from>("from"), field<&protocol::sftp_op::Rename::to>("to"));

// `mode` has no default, so a request that leaves it out is refused instead of applying some
// implied permissions.
template <>
inline constexpr auto schema<protocol::sftp_op::Chmod> = record<protocol::sftp_op::Chmod>(
    "Chmod", field<&protocol::sftp_op::Chmod::path>("path"), field<&protocol::sftp_op::Chmod::mode>("mode"));

// `max_bytes` is required too: whoever asks for a file's content must state a limit.
template <>
inline constexpr auto schema<protocol::sftp_op::ReadFile> = record<protocol::sftp_op::ReadFile>(
    "ReadFile",
    field<&protocol::sftp_op::ReadFile::path>("path"),
    field<&protocol::sftp_op::ReadFile::max_bytes>("max_bytes"));

// An empty file is written by sending `bytes` empty, not by leaving the key out, since it has no
// default.
template <>
inline constexpr auto schema<protocol::sftp_op::WriteFile> = record<protocol::sftp_op::WriteFile>(
    "WriteFile",
    field<&protocol::sftp_op::WriteFile::path>("path"),
    field<&protocol::sftp_op::WriteFile::bytes>("bytes"));

// Each alternative pairs a tag with a record type, whose fields come from that type's own schema.
// Those schemas stand above because C++ wants an explicit specialisation declared before any use
// that would instantiate it. A new operation therefore needs its record schema first and then a
// line here.
template <>
inline constexpr auto schema<protocol::SftpOp> = tagged<protocol::SftpOp>(
    "SftpOp",
    struct_variant<protocol::sftp_op::Stat>("stat"),
    struct_variant<protocol::sftp_op::Mkdir>("mkdir"),
    struct_variant<protocol::sftp_op::CreateFile>("create-file"),
    struct_variant<protocol::sftp_op::RemoveFile>("remove-file"),
    struct_variant<protocol::sftp_op::RemoveDir>("remove-dir"),
    struct_variant<protocol::sftp_op::Rename>("rename"),
    struct_variant<protocol::sftp_op::Chmod>("chmod"),
    struct_variant<protocol::sftp_op::Readlink>("readlink"),
    struct_variant<protocol::sftp_op::Realpath>("realpath"),
    struct_variant<protocol::sftp_op::ReadFile>("read-file"),
    struct_variant<protocol::sftp_op::WriteFile>("write-file"));

// None of the fields has a default, `recursive` included, so the sender has to say outright
// whether a directory tree is meant.
template <>
inline constexpr auto schema<protocol::SftpTransferSpec> = record<protocol::SftpTransferSpec>(
    "SftpTransferSpec",
    field<&protocol::SftpTransferSpec::pane_id>("pane_id"),
    field<&protocol::SftpTransferSpec::kind>("kind"),
    field<&protocol::SftpTransferSpec::local>("local"),
    field<&protocol::SftpTransferSpec::remote>("remote"),
    field<&protocol::SftpTransferSpec::recursive>("recursive"));

// `entry` is coded by the SftpEntry schema, so the defaults of that record still hold inside this
// one, while `entry` and `bytes` themselves must be present.
template <>
inline constexpr auto schema<protocol::op_result::File> = record<protocol::op_result::File>(
    "File", field<&protocol::op_result::File::entry>("entry"), field<&protocol::op_result::File::bytes>("bytes"));

// The variants differ in what follows the tag: nothing for "done", a single value for "stat",
// "link" and "error", and a record with keys for "file". Exchanging the "link" and "error" lines
// would still compile, yet would report failures as link targets.
template <>
inline constexpr auto schema<protocol::SftpOpResult> = tagged<protocol::SftpOpResult>(
    "SftpOpResult",
    unit_variant<protocol::op_result::Done>("done", "Done"),
    newtype_variant<protocol::SftpEntry>("stat", "Stat"),
    // Two alternatives of one type (std::string) cannot be told apart by it: "link" and "error"
    // take them in order.
    newtype_variant("link", "Link"),
    newtype_variant("error", "Error"),
    struct_variant<protocol::op_result::File>("file"));

// The first four fields identify the job and its state and must be present. The others may be
// missing, so a report with just job_id, pane_id, kind and state decodes, with zero or empty
// values for the rest.
template <>
inline constexpr auto schema<protocol::SftpJobProgress> = record<protocol::SftpJobProgress>(
    "SftpJobProgress",
    field<&protocol::SftpJobProgress::job_id>("job_id"),
    field<&protocol::SftpJobProgress::pane_id>("pane_id"),
    field<&protocol::SftpJobProgress::kind>("kind"),
    field<&protocol::SftpJobProgress::state>("state"),
    field<&protocol::SftpJobProgress::current>("current").defaulted(),
    field<&protocol::SftpJobProgress::bytes_done>("bytes_done").defaulted(),
    field<&protocol::SftpJobProgress::bytes_total>("bytes_total").defaulted(),
    field<&protocol::SftpJobProgress::error>("error").defaulted(),
    field<&protocol::SftpJobProgress::local>("local").defaulted(),
    field<&protocol::SftpJobProgress::remote>("remote").defaulted());

}  // namespace wexo::json
