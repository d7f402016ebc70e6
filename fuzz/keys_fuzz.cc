// The key vocabulary of `send --key` on any text. A refusal is an invalid-input error with a
// message for the user; an accepted key has bytes to send, and its canonical name parses back to
// the same key.

#include "fuzz_target.h"
#include "keys.h"

WEXO_FUZZ_TARGET(keys)(const uint8_t* data, size_t size) {
  using namespace wexo;
  const auto key = cli::keys::parse(fuzz::text_of(data, size));
  if (!key) {
    WEXO_FUZZ_CHECK(key.error().kind() == ErrorKind::InvalidInput);
    WEXO_FUZZ_CHECK(!key.error().to_string().empty());
    return 0;
  }
  WEXO_FUZZ_CHECK(!key->name.empty() && !key->bytes.empty());
  const auto again = cli::keys::parse(key->name);
  WEXO_FUZZ_CHECK(again && *again == *key);
  return 0;
}
