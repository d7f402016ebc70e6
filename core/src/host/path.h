// Component-wise handling of "/"-separated host paths: two paths are the same when their
// components are equal, so "a//b/" and "a/b" name one place. A leading "." stays a component;
// "." elsewhere and empty components are dropped. ".." is kept as it is (no resolution).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wexo::host::paths {

// The path written with its components only: "/a//b/./c/" -> "/a/b/c", "" stays "".
std::string normalize(std::string_view path);
// How many paths this thread has normalized: the work of the tables keyed by them, which tests
// count instead of timing it.
std::uint64_t normalized_on_this_thread();
// `name` under `base`, with one "/" between them: "a" + "b" and "a/" + "b" both give "a/b".
std::string join(std::string_view base, std::string_view name);
// The path without its last component: none for "" and "/"; "a" -> "", "/a" -> "/".
std::optional<std::string> parent(std::string_view path);
// The last component when it is an ordinary name (not "/", ".", ".." or empty).
std::optional<std::string_view> file_name(std::string_view path);
// Whether `path`'s components begin with all of `prefix`'s (both normalized).
bool starts_with(std::string_view path, std::string_view prefix);
// `path` (normalized) with `prefix`'s components removed from its front, "" for the path itself.
std::string_view strip_prefix(std::string_view path, std::string_view prefix);
// The path as a C string; a NUL inside it cannot be handed to the system.
Result<const char*> c_path(const std::string& path);

}  // namespace wexo::host::paths
