// Authentication prompts as the server sends them, and the client's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pane/ssh_auth.h"
#include "record_cases.h"

namespace wexo::protocol {
namespace {

// A case gives the decoder, the JSON and the expected debug text, or the text after "error: " when
// decoding must fail. Some last fields have defaults: rejected and stored_rejected become false
// and previously_known_as becomes None. In the array form they can be dropped from the end, so
// KeyboardInteractive accepts three elements but not two, although its error speaks of 4. Variant
// names are case-sensitive, hence the refusal of "password".
const std::vector<RecordCase> kPrompts = {
    {dec<AuthPromptKind>, R"({"KeyPassphrase":{"key_path":"/k","comment":"c"}})",
     R"(KeyPassphrase { key_path: "/k", comment: "c", rejected: false })"},
    {dec<AuthPromptKind>, R"({"KeyPassphrase":{"key_path":"/k"}})", "error: missing field `comment`"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i",[["Code:",false]]]})",
     R"(KeyboardInteractive { name: "n", instructions: "i", prompts: [KiPrompt { text: "Code:", echo: false }], )"
     R"(stored_rejected: false })"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i"]})",
     "error: invalid length 2, expected struct variant AuthPromptKind::KeyboardInteractive with 4 elements"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i",[{"text":"t"}]]})", "error: missing field `echo`"},
    {dec<AuthPromptKind>, R"({"KeyboardInteractive":["n","i",[["t"]]]})",
     "error: invalid length 1, expected struct KiPrompt with 2 elements"},
    {dec<AuthPromptKind>,
     R"({"HostKeyUnknown":{"host":"h","port":22,"algorithm":"a","fingerprint_sha256":"f","previously_known_as":null}})",
     R"(HostKeyUnknown { host: "h", port: 22, algorithm: "a", fingerprint_sha256: "f", previously_known_as: None })"},
    {dec<AuthPromptKind>, R"({"HostKeyUnknown":["h",22,"a","f"]})",
     R"(HostKeyUnknown { host: "h", port: 22, algorithm: "a", fingerprint_sha256: "f", previously_known_as: None })"},
    {dec<AuthPromptKind>, R"({"HostKeyChanged":{"host":"h","port":22,"algorithm":"a","fingerprint_sha256":"f"}})",
     "error: missing field `old_fingerprint_sha256`"},
    {dec<AuthPromptKind>, R"({"Banner":[]})",
     "error: invalid length 0, expected struct variant AuthPromptKind::Banner with 1 element"},
    {dec<AuthPromptKind>, R"("Password")", "error: invalid type: unit variant, expected struct variant"},
    {dec<AuthPromptKind>, R"({"password":{}})",
     "error: unknown variant `password`, expected one of `Password`, `KeyPassphrase`, "
     "`KeyboardInteractive`, `HostKeyUnknown`, `HostKeyChanged`, `Banner`"},
};

TEST(AuthRecords, Prompts) { run(kPrompts); }

TEST(AuthRecords, AnswersCarryTheirSecretsOnTheWireOnly) {
  // The same objects go through both outputs: json::to_string has to give the real text, as the
  // server needs it, while debug must never show it, since debug text may end up in logs or error
  // messages.
  AuthResponse secret = AuthResponse::secret("hunter2");
  AuthResponse answers = AuthResponse::secrets({"pass-one", "pass-two"});
  EXPECT_EQ(json::to_string(secret), R"({"Secret":"hunter2"})");
  EXPECT_EQ(json::to_string(answers), R"({"Secrets":["pass-one","pass-two"]})");
  EXPECT_EQ(wexo::debug(secret), R"(Secret("<redacted>"))");
  // Redaction is done per element, so the output still tells that two answers were given.
  EXPECT_EQ(wexo::debug(answers), R"(Secrets(["<redacted>", "<redacted>"]))");
  // A host key decision holds no secret, so its fields are printed as they are.
  EXPECT_EQ(wexo::debug(AuthResponse{auth_response::HostKeyDecision{true, false}}),
            "HostKeyDecision { accept: true, remember: false }");
  EXPECT_EQ(wexo::debug(AuthResponse{auth_response::Cancelled{}}), "Cancelled");
}

}  // namespace
}  // namespace wexo::protocol
