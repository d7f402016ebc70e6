/*
 * Codes the SSH report records, mostly straight from their schemas. Reading an SshPhase is done by
 * hand: the tag is looked up among the schema's variants, then "Failed" goes to its record codec
 * and the other phases must carry no data. The same rules are applied twice, once on a token
 * reader and once on a parsed Value, and must be kept in step. Writing and debug text use the
 * generic engine.
 */
#include "protocol/pane/ssh_records.h"

#include <type_traits>
#include <utility>

#include "json/record.h"
#include "protocol/pane/ssh_records_schema_internal.h"

namespace wexo::json {
namespace {

using protocol::SshPhase;
using PhaseCodec = TaggedCodec<SshPhase>;
constexpr const auto& kPhase = schema<SshPhase>;
// The declared variant of the phase with a record, found by its type like every other.
constexpr std::size_t kFailedAlt = []<std::size_t... I>(std::index_sequence<I...>) {
  constexpr bool failed[] = {std::is_same_v<PhaseCodec::Alt<I>, protocol::ssh_phase::Failed>...};
  // For SshPhase the array is {false, false, false, true}, so the search stops at 3. It needs no
  // bound: without a Failed alternative it would run off the array, which a constant expression
  // may not do, and the build would stop.
  std::size_t i = 0;
  while (!failed[i]) ++i;
  return i;
}(std::make_index_sequence<PhaseCodec::N>{});
// Translated from the variant's own numbering to that of the schema, because the `idx` handed to
// the readers below counts the schema's variants.
constexpr std::size_t kFailed = PhaseCodec::kDeclOfAlt[kFailedAlt];

RecordLabel failed_label() { return RecordLabel{kPhase.name, schema<protocol::ssh_phase::Failed>.name, 1}; }

// The phase without data that the declared variant `idx` names.
SshPhase unit_phase(std::size_t idx) {
  // Turns the run-time index into a compile-time one, as in_place_index needs. Callers must rule
  // out kFailed first, or they would get a Failed with an empty reason.
  return detail::with_index<PhaseCodec::N>(PhaseCodec::kAltOfDecl[idx],
                                           [](auto I) { return SshPhase(std::in_place_index<I>); });
}

// A phase named by its string alone: the three without data; "Failed" lacks its record.
Decoded<SshPhase> bare(std::size_t idx) {
  // Refused, since accepting the name alone would lose the reason for the failure.
  if (idx == kFailed)
    return decode_fail(invalid_type(Unexpected::make(Unexpected::Kind::UnitVariant), failed_label().expecting()));
  return unit_phase(idx);
}

}  // namespace

Decoded<SshPhase> Codec<SshPhase>::read(Reader& r) {
  auto phase = detail::read_tagged<SshPhase>(r, kPhase.variants, bare, [&](std::size_t idx) -> Decoded<SshPhase> {
    if (idx == kFailed) return SshPhase(WEXO_TRY(RecordCodec<protocol::ssh_phase::Failed>::read(r, failed_label())));
    // The tag's data must still be consumed here, and it must be a unit, before the phase is
    // returned.
    WEXO_TRY_VOID(r.read_unit());
    return unit_phase(idx);
  });
  if (!phase) return decode_fail(r.fix(std::move(phase.error())));
  return phase;
}

Decoded<SshPhase> Codec<SshPhase>::from_value(const Value& v) {
  return detail::tagged_from_value<SshPhase>(v, kPhase.variants, bare, [](std::size_t idx, const Value& data) -> Decoded<SshPhase> {
    if (idx == kFailed) {
      // Checked before the record codec runs, so that data of another kind, such as a string, is
      // reported as not being a struct variant.
      if (!data.is_object()) return decode_fail(invalid_type(Unexpected::of(data), "struct variant"));
      return SshPhase(WEXO_TRY(RecordCodec<protocol::ssh_phase::Failed>::from_value(data, failed_label())));
    }
    // {"Connected": null} passes, while {"Connected": {}} is refused.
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

WEXO_JSON_DEFINE(protocol::KnownHostId);
WEXO_JSON_DEFINE(protocol::KnownHostEntry);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::KnownHostEntry>);
WEXO_JSON_DEFINE(protocol::SshTestNeed);
WEXO_JSON_DEFINE(protocol::ssh_test::Authenticated);
WEXO_JSON_DEFINE(protocol::ssh_test::NeedsInput);
WEXO_JSON_DEFINE(protocol::ssh_test::Failed);
WEXO_JSON_DEFINE(protocol::SshTestReport);
WEXO_JSON_DEFINE(protocol::ssh_phase::Failed);
WEXO_JSON_DEFINE(protocol::ForwardStatus);
WEXO_JSON_DEFINE(protocol::ManagedForward);
WEXO_JSON_DEFINE_MEMBER(std::vector<wexo::protocol::ManagedForward>);
WEXO_JSON_DEFINE(protocol::LoopbackForward);
WEXO_JSON_DEFINE_MEMBER(protocol::SshPhase);
