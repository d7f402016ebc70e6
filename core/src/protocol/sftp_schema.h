// The record schemas of protocol/sftp.h, for the files that instantiate the codec engine of its
// records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "protocol/sftp.h"

namespace wexo::json {

// The entry kind is required in SftpEntry, so one of these three texts is present in every
// complete entry.
template <>
inline constexpr auto schema<daemon::SftpEntryKind> = enumeration<daemon::SftpEntryKind>(
    "SftpEntryKind",
    choice(daemon::SftpEntryKind::File, "file", "File"),
    choice(daemon::SftpEntryKind::Dir, "dir", "Dir"),
    choice(daemon::SftpEntryKind::Symlink, "symlink", "Symlink"));

// Both the transfer request and the progress report use this table, so a changed text affects
// messages in both directions.
template <>
inline constexpr auto schema<daemon::SftpTransferKind> = enumeration<daemon::SftpTransferKind>(
    "SftpTransferKind",
    choice(daemon::SftpTransferKind::Upload, "upload", "Upload"),
    choice(daemon::SftpTransferKind::Download, "download", "Download"));

// The "error" text here is a job state. It is unrelated to the "error" tag of SftpOpResult, which
// marks the failure of a single operation.
template <>
inline constexpr auto schema<daemon::SftpJobState> = enumeration<daemon::SftpJobState>(
    "SftpJobState",
    choice(daemon::SftpJobState::Running, "running", "Running"),
    choice(daemon::SftpJobState::Done, "done", "Done"),
    choice(daemon::SftpJobState::Error, "error", "Error"),
    choice(daemon::SftpJobState::Cancelled, "cancelled", "Cancelled"));

// A new optional field belongs at the end and should be defaulted. Placed earlier, it would shift
// the positions of the array form, and without the default older messages would lack a required
// field.
template <>
inline constexpr auto schema<daemon::SftpEntry> = record<daemon::SftpEntry>(
    "SftpEntry",
    field<&daemon::SftpEntry::name>("name"),
    field<&daemon::SftpEntry::kind>("kind"),
    field<&daemon::SftpEntry::size>("size").defaulted(),
    field<&daemon::SftpEntry::mtime>("mtime").defaulted(),
    field<&daemon::SftpEntry::permissions>("permissions").defaulted(),
    field<&daemon::SftpEntry::target_is_dir>("target_is_dir").defaulted());

// The argument has to be the exact name of a struct in sftp_op, because it is used both as the
// type and, through #Name, as text. A struct without a path member fails to compile here.
#define WEXO_SFTP_PATH_OP(Name)                                          \
  template <>                                                           \
  inline constexpr auto schema<daemon::sftp_op::Name> = record<daemon::sftp_op::Name>( \
      #Name, field<&daemon::sftp_op::Name::path>("path"))
// The record names made here are capitalized, while the tags that select an operation, such as
// "create-file", are set separately in the SftpOp schema.
WEXO_SFTP_PATH_OP(Stat);
WEXO_SFTP_PATH_OP(Mkdir);
WEXO_SFTP_PATH_OP(CreateFile);
WEXO_SFTP_PATH_OP(RemoveFile);
WEXO_SFTP_PATH_OP(RemoveDir);
WEXO_SFTP_PATH_OP(Readlink);
WEXO_SFTP_PATH_OP(Realpath);
#undef WEXO_SFTP_PATH_OP

// Both paths are required, and the array form puts the existing name before the new one.
template <>
inline constexpr auto schema<daemon::sftp_op::Rename> = record<daemon::sftp_op::Rename>(
    "Rename", field<&daemon::sftp_op::Rename::from>("from"), field<&daemon::sftp_op::Rename::to>("to"));

// The mode is required, so a request without it is not read as mode 0, which would take away all
// permissions.
template <>
inline constexpr auto schema<daemon::sftp_op::Chmod> = record<daemon::sftp_op::Chmod>(
    "Chmod", field<&daemon::sftp_op::Chmod::path>("path"), field<&daemon::sftp_op::Chmod::mode>("mode"));

// The limit is required along with the path, so each read request states how much it is ready to
// receive.
template <>
inline constexpr auto schema<daemon::sftp_op::ReadFile> = record<daemon::sftp_op::ReadFile>(
    "ReadFile",
    field<&daemon::sftp_op::ReadFile::path>("path"),
    field<&daemon::sftp_op::ReadFile::max_bytes>("max_bytes"));

// The bytes field goes through the hand-written SftpBytes codec, so it is one Base64 string and
// not an array of numbers. An empty file is an empty string, but the field itself must be there.
template <>
inline constexpr auto schema<daemon::sftp_op::WriteFile> = record<daemon::sftp_op::WriteFile>(
    "WriteFile",
    field<&daemon::sftp_op::WriteFile::path>("path"),
    field<&daemon::sftp_op::WriteFile::bytes>("bytes"));

// The schemas of the member records stand above this one, since a specialization has to be
// declared before its first use. Names of two words take a hyphen here, though the C++ types have
// none.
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

// The local field is a filesystem path, so it needs the path codec that sftp.cc includes, while
// remote is an ordinary string.
template <>
inline constexpr auto schema<daemon::SftpTransferSpec> = record<daemon::SftpTransferSpec>(
    "SftpTransferSpec",
    field<&daemon::SftpTransferSpec::pane_id>("pane_id"),
    field<&daemon::SftpTransferSpec::kind>("kind"),
    field<&daemon::SftpTransferSpec::local>("local"),
    field<&daemon::SftpTransferSpec::remote>("remote"),
    field<&daemon::SftpTransferSpec::recursive>("recursive"));

// Both fields are required, so content is not sent without the entry that describes it.
template <>
inline constexpr auto schema<daemon::op_result::File> = record<daemon::op_result::File>(
    "File", field<&daemon::op_result::File::entry>("entry"), field<&daemon::op_result::File::bytes>("bytes"));

// Three shapes meet here: "done" has no payload, "stat", "link" and "error" wrap a single value,
// and "file" is a record with named fields.
template <>
inline constexpr auto schema<daemon::SftpOpResult> = tagged<daemon::SftpOpResult>(
    "SftpOpResult",
    unit_variant("done", "Done"),
    newtype_variant("stat", "Stat"),
    newtype_variant("link", "Link"),
    newtype_variant("error", "Error"),
    struct_variant<daemon::op_result::File>("file"));

// The ids, the direction and the state are required, so even the shortest report says which job it
// concerns and how that job stands.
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
