// Digests of bytes as lower-case hexadecimal, from the cryptographic library's built-in default
// provider, whatever configuration the environment names.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace wexo::host::digest {

enum class Algorithm { Md5, Sha256 };

// The digest of `bytes`, two lower-case hexadecimal digits per byte in digest order. Every call of
// the library is checked: its failure is an error, never a digest.
Result<std::string> hex(Algorithm algorithm, std::string_view bytes);

}  // namespace wexo::host::digest
