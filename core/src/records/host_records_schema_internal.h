// The record schemas of records/host_records.h, for the files that instantiate the codec engine
// of its records (WEXO_JSON_DEFINE) or code them inline. Every other user sees only the codecs'
// declarations, and does not evaluate the schemas.
#pragma once

#include "json/schema.h"
#include "records/host_records.h"

namespace wexo::json {

template <>
inline constexpr auto schema<host::Entry> = record<host::Entry>(
    "Entry", field<&host::Entry::name>("name"), field<&host::Entry::is_dir>("is_dir"),
    field<&host::Entry::is_symlink>("is_symlink"), field<&host::Entry::ignored>("ignored"));

template <>
inline constexpr auto schema<host::MTime> =
    record<host::MTime>("MTime", field<&host::MTime::secs>("secs"), field<&host::MTime::nanos>("nanos"));

template <>
inline constexpr auto schema<host::Meta> = record<host::Meta>(
    "Meta", field<&host::Meta::is_dir>("is_dir"), field<&host::Meta::is_symlink>("is_symlink"),
    field<&host::Meta::len>("len"), field<&host::Meta::mtime>("mtime"), field<&host::Meta::readonly>("readonly"));

template <>
inline constexpr auto schema<host::Output> = record<host::Output>(
    "Output", field<&host::Output::status>("status"), field<&host::Output::stdout>("stdout"),
    field<&host::Output::stderr>("stderr"));

template <>
inline constexpr auto schema<host::SearchHit> = record<host::SearchHit>(
    "SearchHit", field<&host::SearchHit::name>("name"), field<&host::SearchHit::path>("path"),
    field<&host::SearchHit::is_dir>("is_dir"), field<&host::SearchHit::ignored>("ignored"));

template <>
inline constexpr auto schema<host::ContentQuery> = record<host::ContentQuery>(
    "ContentQuery", field<&host::ContentQuery::pattern>("pattern"),
    field<&host::ContentQuery::case_sensitive>("case_sensitive"),
    field<&host::ContentQuery::whole_word>("whole_word"), field<&host::ContentQuery::regex>("regex"),
    field<&host::ContentQuery::show_hidden>("show_hidden"));

template <>
inline constexpr auto schema<host::ContentLimits> = record<host::ContentLimits>(
    "ContentLimits", field<&host::ContentLimits::max_hits>("max_hits"),
    field<&host::ContentLimits::max_hits_per_file>("max_hits_per_file"),
    field<&host::ContentLimits::max_files>("max_files"),
    field<&host::ContentLimits::max_file_bytes>("max_file_bytes"),
    field<&host::ContentLimits::max_millis>("max_millis"));

template <>
inline constexpr auto schema<host::ContentRange> = record<host::ContentRange>(
    "ContentRange", field<&host::ContentRange::start>("start"), field<&host::ContentRange::end>("end"));

template <>
inline constexpr auto schema<host::ContentHit> = record<host::ContentHit>(
    "ContentHit", field<&host::ContentHit::path>("path"), field<&host::ContentHit::line>("line"),
    field<&host::ContentHit::column>("column"), field<&host::ContentHit::text>("text"),
    field<&host::ContentHit::ranges>("ranges"));

template <>
inline constexpr auto schema<host::ContentResults> = record<host::ContentResults>(
    "ContentResults", field<&host::ContentResults::hits>("hits"),
    field<&host::ContentResults::truncated>("truncated"),
    field<&host::ContentResults::files_searched>("files_searched").defaulted());

}  // namespace wexo::json
