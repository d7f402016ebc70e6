#include "protocol/ssh_records.h"

#include <utility>

namespace wexo::json {
namespace {

using daemon::SshPhase;
constexpr const auto& kPhase = schema<SshPhase>;
constexpr std::size_t kFailed = 3;

RecordLabel failed_label() { return RecordLabel{kPhase.name, schema<daemon::ssh_phase::Failed>.name, 1}; }

SshPhase unit_phase(std::size_t idx) {
  switch (idx) {
    case 0: return daemon::ssh_phase::Connecting{};
    case 1: return daemon::ssh_phase::Authenticating{};
    default: return daemon::ssh_phase::Connected{};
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
    if (idx == kFailed) return SshPhase(WEXO_TRY(RecordCodec<daemon::ssh_phase::Failed>::read(r, failed_label())));
    WEXO_TRY_VOID(r.read_unit());
    return unit_phase(idx);
  });
  if (!phase) return decode_fail(r.fix(std::move(phase.error())));
  return phase;
}

Decoded<SshPhase> Codec<SshPhase>::from_value(const Value& v) {
  return detail::tagged_from_value<SshPhase>(v, kPhase.variants, bare, [](std::size_t idx, const Value& data) -> Decoded<SshPhase> {
    if (idx == kFailed) {
      if (!data.is_object()) return decode_fail(invalid_type(Unexpected::of(data), "struct variant"));
      return SshPhase(WEXO_TRY(RecordCodec<daemon::ssh_phase::Failed>::from_value(data, failed_label())));
    }
    if (!data.is_null()) return decode_fail(invalid_type(Unexpected::of(data), "unit"));
    return unit_phase(idx);
  });
}

void Codec<SshPhase>::write(Writer& w, const SshPhase& v) {
  const auto& name = kPhase.variants[v.index()].names.name;
  if (v.index() != kFailed) {
    w.string(name);
    return;
  }
  w.begin_object();
  w.key(name);
  Codec<daemon::ssh_phase::Failed>::write(w, std::get<daemon::ssh_phase::Failed>(v));
  w.end_object();
}

void Codec<SshPhase>::debug(DebugFormatter& f, const SshPhase& v) {
  if (v.index() == kFailed) {
    f.value(std::get<daemon::ssh_phase::Failed>(v));
    return;
  }
  f.write(kPhase.variants[v.index()].debug);
}

}  // namespace wexo::json
