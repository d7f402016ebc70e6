// The record schemas of records/host_records.h, for the files that instantiate the codec engine
// of its records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "records/host_records.h"

namespace wexo::json {

// Without defaulted(), all four keys must be present. The order of the fields is also the order of
// the elements in a record's array form, so moving one changes what such input means.
template <>
inline constexpr auto schema<records::Entry> = record<records::Entry>(
    "Entry", field<&records::Entry::name>("name"), field<&records::Entry::is_dir>("is_dir"),
    field<&records::Entry::is_symlink>("is_symlink"), field<&records::Entry::ignored>("ignored"));

// Half a second before the epoch is secs -1 with nanos 500000000, not secs 0 with a negative
// fraction.
template <>
inline constexpr auto schema<records::MTime> =
    record<records::MTime>("MTime", field<&records::MTime::secs>("secs"), field<&records::MTime::nanos>("nanos"));

// The mtime is optional, so an object may leave it out or give null, for a file whose time is not
// known; the other keys are required.
template <>
inline constexpr auto schema<records::Meta> = record<records::Meta>(
    "Meta", field<&records::Meta::is_dir>("is_dir"), field<&records::Meta::is_symlink>("is_symlink"),
    field<&records::Meta::len>("len"), field<&records::Meta::mtime>("mtime"), field<&records::Meta::readonly>("readonly"));

// Both streams go through the handwritten Base64Bytes codec, so output that is not valid UTF-8
// survives the trip: the three bytes of "hi" and a newline become "aGkK". A null status decodes to
// no exit code.
template <>
inline constexpr auto schema<records::Output> = record<records::Output>(
    "Output", field<&records::Output::status>("status"), field<&records::Output::stdout>("stdout"),
    field<&records::Output::stderr>("stderr"));

template <>
inline constexpr auto schema<records::SearchHit> = record<records::SearchHit>(
    "SearchHit", field<&records::SearchHit::name>("name"), field<&records::SearchHit::path>("path"),
    field<&records::SearchHit::is_dir>("is_dir"), field<&records::SearchHit::ignored>("ignored"));

// The four switches are required along with the pattern: a sender must state even those that are
// off.
template <>
inline constexpr auto schema<records::ContentQuery> = record<records::ContentQuery>(
    "ContentQuery", field<&records::ContentQuery::pattern>("pattern"),
    field<&records::ContentQuery::case_sensitive>("case_sensitive"),
    field<&records::ContentQuery::whole_word>("whole_word"), field<&records::ContentQuery::regex>("regex"),
    field<&records::ContentQuery::show_hidden>("show_hidden"));

// The zeros in the struct are only its initial values; decoding requires all five limits and fills
// in none.
template <>
inline constexpr auto schema<records::ContentLimits> = record<records::ContentLimits>(
    "ContentLimits", field<&records::ContentLimits::max_hits>("max_hits"),
    field<&records::ContentLimits::max_hits_per_file>("max_hits_per_file"),
    field<&records::ContentLimits::max_files>("max_files"),
    field<&records::ContentLimits::max_file_bytes>("max_file_bytes"),
    field<&records::ContentLimits::max_millis>("max_millis"));

// With start 2 and end 5 the range covers the three bytes 2, 3 and 4. Decoding does not compare
// the two.
template <>
inline constexpr auto schema<records::ContentRange> = record<records::ContentRange>(
    "ContentRange", field<&records::ContentRange::start>("start"), field<&records::ContentRange::end>("end"));

// The ranges index the bytes of text, not of the whole line or file, so text and ranges must be
// changed together.
template <>
inline constexpr auto schema<records::ContentHit> = record<records::ContentHit>(
    "ContentHit", field<&records::ContentHit::path>("path"), field<&records::ContentHit::line>("line"),
    field<&records::ContentHit::column>("column"), field<&records::ContentHit::text>("text"),
    field<&records::ContentHit::ranges>("ranges"));

// Only files_searched may be absent, and then reads as 0. It is the last field, so the array form
// may stop after the first two elements.
template <>
inline constexpr auto schema<records::ContentResults> = record<records::ContentResults>(
    "ContentResults", field<&records::ContentResults::hits>("hits"),
    field<&records::ContentResults::truncated>("truncated"),
    field<&records::ContentResults::files_searched>("files_searched").defaulted());

}  // namespace wexo::json
