// Digests of bytes from the cryptographic library's built-in default provider, whatever
// configuration the environment names. Every call of the library is checked: its failure is an
// error, never a digest.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct evp_md_st;
struct evp_md_ctx_st;

namespace wexo::digest {

enum class Algorithm { Md5, Sha256 };

// A digest computed over bytes given a piece at a time.
class Hasher {
 public:
  static Result<Hasher> start(Algorithm algorithm);
  Result<void> add(std::span<const std::uint8_t> bytes);
  // The digest, as many bytes as the algorithm gives; the hasher is spent.
  Result<std::vector<std::uint8_t>> finish();

 private:
  struct FreeMd {
    void operator()(evp_md_st* md) const;
  };
  struct FreeCtx {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_st, FreeMd> md_;
  std::unique_ptr<evp_md_ctx_st, FreeCtx> ctx_;
};

// Two lower-case hexadecimal digits per byte, in order.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The digest of `bytes` as lower-case hexadecimal.
Result<std::string> hex(Algorithm algorithm, std::string_view bytes);

}  // namespace wexo::digest
