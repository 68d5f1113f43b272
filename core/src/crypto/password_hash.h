#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace ht::crypto {

// Passwords are kept only as Argon2id strings in the PHC format: v=19, m=19456 KiB, t=2, p=1, a
// 16-byte salt from the system's random source and a 32-byte output. The terminal's own lock and
// the accounts of our web service share this one strength.
Result<std::string> hash_password(std::string_view password);

enum class PasswordCheck { match, mismatch, unreadable };

// Checks a password against a PHC string with the algorithm and parameters the string names. A
// string that does not parse is `unreadable` and is not computed at all, which a caller that must
// spend the same time on every answer has to know.
PasswordCheck check_password(std::string_view phc, std::string_view password);

}  // namespace ht::crypto
