/*
 * Sorts the stored settings password into its form, hashes new passwords with libsodium and checks
 * typed entries. VerifyPassword takes its branch from ClassifyStoredPassword, so the stored text
 * alone decides how an entry is compared. The hashing calls run only after SodiumReady succeeds.
 */
#include "config/dialogs/password_store.h"

#include <sodium.h>

#include <string>

namespace config {
namespace {

// sodium_init returns 1 when the library is already initialised, so repeated calls pass; only -1
// is a failure.
bool SodiumReady() { return sodium_init() >= 0; }

}  // namespace

StoredPasswordForm ClassifyStoredPassword(const platform::GbkText& stored) {
  if (stored.empty()) return StoredPasswordForm::kNone;
  if (stored.bytes().starts_with(kHashedPasswordMark)) {
    // -1: the text does not parse as a hashed form at all.
    if (!SodiumReady() || crypto_pwhash_str_needs_rehash(stored.c_str(),
                                                         crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                         crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0) {
      return StoredPasswordForm::kDamaged;
    }
    // A result of 1, a valid hash made with other cost limits, still counts as hashed.
    return StoredPasswordForm::kHashed;
  }
  return StoredPasswordForm::kPlain;
}

std::optional<platform::GbkText> HashPassword(std::string_view password) {
  if (!SodiumReady()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return platform::GbkText(std::string(out));
}

bool VerifyPassword(const platform::GbkText& stored, std::string_view entry) {
  switch (ClassifyStoredPassword(stored)) {
    case StoredPasswordForm::kNone:
      return entry.empty();
    case StoredPasswordForm::kHashed:
      return SodiumReady() &&
             crypto_pwhash_str_verify(stored.c_str(), entry.data(), entry.size()) == 0;
    case StoredPasswordForm::kPlain:
      // Sizes must match first, because sodium_memcmp reads entry.size() bytes from both sides.
      return entry.size() == stored.size() &&
             sodium_memcmp(entry.data(), stored.data(), entry.size()) == 0;
    case StoredPasswordForm::kDamaged:
      return false;
  }
  return false;
}

}  // namespace config
