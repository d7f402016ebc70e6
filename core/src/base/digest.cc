#include "base/digest.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

namespace wexo::digest {
namespace {

// The library's reason for the failure it just had; its queue of errors is emptied.
Error library_failure() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(ErrorKind::Other, "the cryptographic library failed without giving a reason");
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(ErrorKind::Other, text);
}

// Sets the library up, once and before anything else of it runs, without loading a configuration
// file: with one, OPENSSL_CONF could name a file that leaves out the default provider or asks
// for properties no provider offers (every digest then failing), or a FIFO that never answers.
bool library_ready() {
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return ready;
}

}  // namespace

void Hasher::FreeMd::operator()(evp_md_st* md) const { EVP_MD_free(md); }
void Hasher::FreeCtx::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Result<Hasher> Hasher::start(Algorithm algorithm) {
  if (!library_ready()) return fail(library_failure().context("setting up the library"));
  Hasher h;
  h.md_.reset(EVP_MD_fetch(nullptr, algorithm == Algorithm::Md5 ? "MD5" : "SHA2-256", "provider=default"));
  if (!h.md_) return fail(library_failure());
  h.ctx_.reset(EVP_MD_CTX_new());
  if (!h.ctx_ || EVP_DigestInit_ex2(h.ctx_.get(), h.md_.get(), nullptr) != 1) return fail(library_failure());
  return h;
}

Result<void> Hasher::add(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) return fail(library_failure());
  return {};
}

Result<std::vector<std::uint8_t>> Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), out, &size) != 1) return fail(library_failure());
  if (size == 0 || static_cast<int>(size) != EVP_MD_get_size(md_.get()))
    return fail(ErrorKind::Other, fmt::format("the library gave a digest of {} bytes", size));
  return std::vector<std::uint8_t>(out, out + size);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Result<std::string> hex(Algorithm algorithm, std::string_view bytes) {
  auto digest = [&]() -> Result<std::vector<std::uint8_t>> {
    Hasher h = WEXO_TRY(Hasher::start(algorithm));
    WEXO_TRY_VOID(h.add(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    return h.finish();
  }();
  if (!digest) return fail(std::move(digest.error()).context("computing a digest"));
  return to_hex(*digest);
}

}  // namespace wexo::digest
