/*
 * Defines the JSON codecs of the SSH records. Most come from the generic engine through
 * WEXO_JSON_DEFINE; the connection phase is read by hand so that its refusals name the right
 * record. Both of its readers, from text and from a parsed Value, look the tag up in the schema's
 * variants and then work with the index, sharing bare for a lone name and unit_phase for the
 * phases without data. Writing and debug output go back to the generic engine.
 */
#include "protocol/ssh_records.h"

#include <utility>

#include "json/record.h"
#include "protocol/ssh_records_schema_internal.h"

namespace wexo::json {
namespace {

using protocol::SshPhase;
constexpr const auto& kPhase = schema<SshPhase>;
// The index of Failed both in the schema's variant list and in SshPhase; it must move with them.
constexpr std::size_t kFailed = 3;

RecordLabel failed_label() { return RecordLabel{kPhase.name, schema<protocol::ssh_phase::Failed>.name, 1}; }

// Any index other than 0 and 1 gives Connected, so callers must deal with kFailed first.
SshPhase unit_phase(std::size_t idx) {
  switch (idx) {
    case 0: return protocol::ssh_phase::Connecting{};
    case 1: return protocol::ssh_phase::Authenticating{};
    default: return protocol::ssh_phase::Connected{};
  }
}

// A phase named by its string alone: the three without data; "Failed" lacks its record.
Decoded<SshPhase> bare(std::size_t idx) {
  if (idx == kFailed)
    return decode_fail(invalid_type(Unexpected::make(Unexpected::Kind::UnitVariant), failed_label().expecting()));
  return unit_phase(idx);
}

}  // namespace

Decoded<SshPhase> Codec<SshPhase>::read(Reader& r) {
  auto phase = detail::read_tagged<SshPhase>(r, kPhase.variants, bare, [&](std::size_t idx) -> Decoded<SshPhase> {
    if (idx == kFailed) return SshPhase(WEXO_TRY(RecordCodec<protocol::ssh_phase::Failed>::read(r, failed_label())));
    // Even a phase without data has a value after its tag, as in {"Connected": null}; it has to be
    // consumed before the phase is returned.
    WEXO_TRY_VOID(r.read_unit());
    return unit_phase(idx);
  });
  // Errors from the reader pass through its fix before they leave; from_value has no reader and
  // returns its errors as they are.
  if (!phase) return decode_fail(r.fix(std::move(phase.error())));
  return phase;
}

Decoded<SshPhase> Codec<SshPhase>::from_value(const Value& v) {
  return detail::tagged_from_value<SshPhase>(v, kPhase.variants, bare, [](std::size_t idx, const Value& data) -> Decoded<SshPhase> {
    if (idx == kFailed) {
      // Checked before the record codec runs, so that a string or an array is refused with "struct
      // variant" as the expected type.
      if (!data.is_object()) return decode_fail(invalid_type(Unexpected::of(data), "struct variant"));
      return SshPhase(WEXO_TRY(RecordCodec<protocol::ssh_phase::Failed>::from_value(data, failed_label())));
    }
    // The counterpart of read_unit above: {"Connected": null} is accepted, {"Connected": 1} is
    // refused.
    if (!data.is_null()) return decode_fail(invalid_type(Unexpected::of(data), "unit"));
    return unit_phase(idx);
  });
}

// Written like any tagged enumeration.
void Codec<SshPhase>::write(Writer& w, const SshPhase& v) { detail::Impl<SshPhase>::write(w, v); }
Value Codec<SshPhase>::to_value(const SshPhase& v) { return detail::Impl<SshPhase>::to_value(v); }

}  // namespace wexo::json

namespace wexo {

void Debug<protocol::SshPhase>::fmt(DebugFormatter& f, const protocol::SshPhase& v) {
  json::detail::Impl<protocol::SshPhase>::debug(f, v);
}

}  // namespace wexo

// SshPhase is not in this list because its codec is written out above.
WEXO_JSON_DEFINE(protocol::KnownHostId);
WEXO_JSON_DEFINE(protocol::KnownHostEntry);
WEXO_JSON_DEFINE(protocol::SshTestNeed);
WEXO_JSON_DEFINE(protocol::ssh_test::Authenticated);
WEXO_JSON_DEFINE(protocol::ssh_test::NeedsInput);
WEXO_JSON_DEFINE(protocol::ssh_test::Failed);
WEXO_JSON_DEFINE(protocol::SshTestReport);
WEXO_JSON_DEFINE(protocol::ssh_phase::Failed);
WEXO_JSON_DEFINE(protocol::ForwardStatus);
WEXO_JSON_DEFINE(protocol::ManagedForward);
WEXO_JSON_DEFINE(protocol::LoopbackForward);
