// SFTP directory entries, operation results and transfer-job reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pane/sftp.h"
#include "record_cases.h"

namespace wexo::protocol {
namespace {

// Debug text of an entry read from its name and kind alone, so the four remaining fields show
// their defaults: 0, 0, 0 and false. It has to stand above kSftp, because namespace-scope objects
// in one source file are initialised in order and that table joins this string into its
// `Stat(...)` and `File { ... }` expectations.
const std::string kEntryA =
    R"(SftpEntry { name: "a", kind: File, size: 0, mtime: 0, permissions: 0, target_is_dir: false })";

// Fields are matched by name in an object and by position in an array, and an array may stop once
// the required fields are filled: `["a","symlink"]` gives 2 of 6 and reads, `["a"]` stops before
// `kind` and is refused with length 1. Null stands for absence where the field is optional, so
// `error` takes it while `size` and `current` do not. For `{}` the first required field, `name`,
// is the one reported. Two `bytes` keys report the duplicate, not the absent `entry`. 4294967295
// is the largest `permissions` value; one more overflows u32.
const std::vector<RecordCase> kSftp = {
    {dec<SftpEntry>, R"({"name":"a","kind":"file"})", kEntryA},
    {dec<SftpEntry>, R"({"kind":"dir"})", "error: missing field `name`"},
    {dec<SftpEntry>, R"({"name":"a"})", "error: missing field `kind`"},
    {dec<SftpEntry>, "{}", "error: missing field `name`"},
    {dec<SftpEntry>, R"(["a","symlink"])",
     R"(SftpEntry { name: "a", kind: Symlink, size: 0, mtime: 0, permissions: 0, target_is_dir: false })"},
    {dec<SftpEntry>, R"(["a"])", "error: invalid length 1, expected struct SftpEntry with 6 elements"},
    {dec<SftpEntry>, R"({"name":"a","kind":"file","permissions":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {dec<SftpEntry>, R"({"name":"a","kind":"file","permissions":4294967295})",
     R"(SftpEntry { name: "a", kind: File, size: 0, mtime: 0, permissions: 4294967295, target_is_dir: false })"},
    {dec<SftpEntry>, R"({"name":"a","kind":"file","size":null})", "error: invalid type: null, expected u64"},
    {dec<SftpTransferKind>, R"("Download")", "error: unknown variant `Download`, expected `upload` or `download`"},
    {dec<SftpJobState>, R"({"cancelled":null})", "Cancelled"},
    {dec<SftpOpResult>, R"({"done":null})", "Done"},
    {dec<SftpOpResult>, R"({"done":{}})", "error: invalid type: map, expected unit"},
    {dec<SftpOpResult>, R"("link")", "error: invalid type: unit variant, expected newtype variant"},
    {dec<SftpOpResult>, R"({"link":"/t"})", R"(Link("/t"))"},
    {dec<SftpOpResult>, R"({"stat":["a","file"]})", "Stat(" + kEntryA + ")"},
    {dec<SftpOpResult>, R"({"file":{"entry":["a","file"]}})", "error: missing field `bytes`"},
    {dec<SftpOpResult>, R"({"file":{"bytes":""}})", "error: missing field `entry`"},
    {dec<SftpOpResult>, R"({"file":{"bytes":"","bytes":""}})", "error: duplicate field `bytes`"},
    {dec<SftpOpResult>, R"({"file":[["a","file"],""]})", "File { entry: " + kEntryA + ", bytes: [] }"},
    {dec<SftpOpResult>, R"({"file":[["a","file"]]})",
     "error: invalid length 1, expected struct variant SftpOpResult::File with 2 elements"},
    {dec<SftpOpResult>, R"({"rm":null})",
     "error: unknown variant `rm`, expected one of `done`, `stat`, `link`, `error`, `file`"},
    {dec<SftpJobProgress>, R"({"job_id":7,"pane_id":3,"kind":"download","state":"error","error":null})",
     R"(SftpJobProgress { job_id: 7, pane_id: 3, kind: Download, state: Error, current: "", bytes_done: 0, )"
     R"(bytes_total: 0, error: None, local: "", remote: "" })"},
    {dec<SftpJobProgress>, R"({"job_id":7,"pane_id":3,"kind":"download"})", "error: missing field `state`"},
    {dec<SftpJobProgress>, R"({"pane_id":3,"kind":"download"})", "error: missing field `job_id`"},
    {dec<SftpJobProgress>, R"([7,3,"upload"])",
     "error: invalid length 3, expected struct SftpJobProgress with 10 elements"},
    {dec<SftpJobProgress>, R"({"job_id":7,"pane_id":3,"kind":"upload","state":"done","current":null})",
     "error: invalid type: null, expected a string"},
};

// Each row is traced with its input, so a mismatch shows the text that caused it, and the rows
// after it still run.
TEST(SftpRecords, ReadAndRefusals) { run(kSftp); }

}  // namespace
}  // namespace wexo::protocol
