// The settings password's stored form (SECURITY).
//
// Empty: no password is set. A text that starts with "$argon2id$" is the hashed form: libsodium's
// crypto_pwhash_str (Argon2id with a random salt, encoded with its parameters). Any other text
// is a plain password of an earlier configuration, accepted byte for byte until the next
// change. Every password set here is stored hashed; the plain password is never written.
#pragma once

#include <optional>
#include <string_view>

#include "platform/gbk_text.h"

namespace config {

inline constexpr char kHashedPasswordMark[] = "$argon2id$";

// kDamaged: carries the hashed form's mark but is no valid hashed form (cut short, edited);
// no entry can match it, so the operator is told how to reset it.
enum class StoredPasswordForm { kNone, kHashed, kPlain, kDamaged };

StoredPasswordForm ClassifyStoredPassword(const platform::GbkText& stored);

// The hashed form of `password` (its GBK bytes); no value when hashing fails (out of memory).
std::optional<platform::GbkText> HashPassword(std::string_view password);

// Whether `entry` opens a station whose SECURITY holds `stored`.
bool VerifyPassword(const platform::GbkText& stored, std::string_view entry);

}  // namespace config
