// The server's reports on its SSH connections: known hosts, trial connections, connection phases
// and managed forwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pane/ssh_records.h"
#include "record_cases.h"

namespace wexo::protocol {
namespace {

// Many rows pair an accepted shape with a near one that is refused. A variant without data may be
// a bare name or an object holding null, but not `{}`; one with data may hold an object or an
// array, but not stand alone. The position in the bare `"Failed"` row is the length of its text,
// eight characters with the quotes; the value reader's row gives the same message without one. In
// a ManagedForward array, status is the ninth of ten: nine elements read with enabled left at
// true, and eight stop short of status and are refused.
const std::vector<RecordCase> kSshReports = {
    {again<KnownHostId>, R"({"keyblob":"k","x":null,"key_type":"t","host":"h"})",
     R"({"host":"h","key_type":"t","keyblob":"k"})"},
    {dec<KnownHostId>, R"({"host":"h","key_type":"t"})", "error: missing field `keyblob`"},
    {dec<KnownHostId>, R"(["h","t"])", "error: invalid length 2, expected struct KnownHostId with 3 elements"},
    {dec<KnownHostEntry>, R"({"host":"h","marker":null,"key_type":"t","id":["h","t","k"]})",
     "error: missing field `fingerprint_sha256`"},
    {dec<SshTestNeed>, R"({"HostKeyDecision":null})", "HostKeyDecision"},
    {dec<SshTestNeed>, R"("HostKeyUnknown")",
     "error: unknown variant `HostKeyUnknown`, expected one of `Password`, `KeyPassphrase`, "
     "`KeyboardInteractive`, `HostKeyDecision`, `HostKeyChanged`"},
    {dec<SshPhase>, R"({"Connected":null})", "Connected"},
    {dec<SshPhase>, R"({"Connected":{}})", "error: invalid type: map, expected unit"},
    {dec<SshPhase>, R"({"Failed":{}})", "error: missing field `reason`"},
    {dec<SshPhase>, R"({"Failed":[]})",
     "error: invalid length 0, expected struct variant SshPhase::Failed with 1 element"},
    {dec<SshPhase>, R"("Failed")",
     "error: invalid type: unit variant, expected struct variant SshPhase::Failed at line 1 column 8"},
    {dec_value<SshPhase>, R"("Failed")", "error: invalid type: unit variant, expected struct variant SshPhase::Failed"},
    {dec<SshPhase>, R"("failed")",
     "error: unknown variant `failed`, expected one of `Connecting`, `Authenticating`, `Connected`, `Failed`"},
    {again<SshPhase>, R"({"Failed":["no route"]})", R"({"Failed":{"reason":"no route"}})"},
    {dec<SshPhase>, R"({"Failed":{"reason":"no route"}})", R"(Failed { reason: "no route" })"},
    {again<SshPhase>, R"( {"Authenticating":null} )", R"("Authenticating")"},
    {dec<SshTestReport>, R"({"NeedsInput":{"elapsed_ms":40}})", "error: missing field `need`"},
    {dec<SshTestReport>, R"({"Failed":{"reason":"refused"}})", R"(Failed { reason: "refused" })"},
    {dec<ManagedForward>,
     R"({"id":1,"pane_id":2,"kind":"remote","bind_host":"h","bind_port":1,"status":"listening"})",
     R"(ManagedForward { id: 1, pane_id: 2, kind: Remote, bind_host: "h", bind_port: 1, target_host: "", )"
     R"(target_port: 0, description: None, status: Listening, enabled: true })"},
    {dec<ManagedForward>, R"({"id":1,"pane_id":2,"kind":"remote","bind_host":"h","bind_port":1})",
     "error: missing field `status`"},
    {dec<ManagedForward>, R"({"pane_id":2,"kind":"remote","bind_host":"h","bind_port":1})",
     "error: missing field `id`"},
    {dec<ManagedForward>, R"([1,2,"local","h",1,"t",2,null,{"listening":null}])",
     R"(ManagedForward { id: 1, pane_id: 2, kind: Local, bind_host: "h", bind_port: 1, target_host: "t", )"
     R"(target_port: 2, description: None, status: Listening, enabled: true })"},
    {dec<ManagedForward>, R"([1,2,"local","h",1,"t",2,null])",
     "error: invalid length 8, expected struct ManagedForward with 10 elements"},
    {dec<ForwardStatus>, R"({"error":"bind failed"})", R"(Error("bind failed"))"},
    {dec<ForwardStatus>, R"("error")", "error: invalid type: unit variant, expected newtype variant"},
};

TEST(SshReports, ReadWriteAndRefusals) { run(kSshReports); }

}  // namespace
}  // namespace wexo::protocol
