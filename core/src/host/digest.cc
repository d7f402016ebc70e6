#include "host/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>

namespace wexo::host::digest {
namespace {

// The library's reason for the failure it just had; its queue of errors is emptied.
std::string library_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the cryptographic library failed without giving a reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Sets the library up once, before anything else of it runs, without loading a configuration
// file: OPENSSL_CONF could otherwise name one that leaves out the default provider (every digest
// failing) or a FIFO that never answers.
bool library_ready() {
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return ready;
}

struct FreeMd {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct FreeCtx {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

Error failure(std::string why) { return Error(ErrorKind::Other, "computing a digest: " + std::move(why)); }

}  // namespace

Result<std::string> hex(Algorithm algorithm, std::string_view bytes) {
  if (!library_ready()) return fail(failure("setting up the library: " + library_reason()));
  const char* name = algorithm == Algorithm::Md5 ? "MD5" : "SHA2-256";
  const std::unique_ptr<EVP_MD, FreeMd> md(EVP_MD_fetch(nullptr, name, "provider=default"));
  if (!md) return fail(failure(library_reason()));
  const std::unique_ptr<EVP_MD_CTX, FreeCtx> ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &size) != 1)
    return fail(failure(library_reason()));
  if (size == 0 || static_cast<int>(size) != EVP_MD_get_size(md.get()))
    return fail(failure(fmt::format("the library gave a digest of {} bytes", size)));
  std::string text;
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) text += fmt::format("{:02x}", out[i]);
  return text;
}

}  // namespace wexo::host::digest
