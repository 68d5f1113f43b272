#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.h"

namespace ht::service {

// Account passwords are kept only as Argon2id strings in the PHC format (m=19456 KiB, t=2, p=1,
// a 16-byte random salt), the same strength the terminal uses for its own lock.
Result<std::string> hash_password(std::string_view password);

// Whether `password` matches the stored PHC string; an unreadable string matches nothing.
bool verify_password(std::string_view phc, std::string_view password);

// How many verifications this process has run through the whole Argon2id computation: an answer
// that skipped it would tell from its speed that the login does not exist.
std::uint64_t full_verifications();

}  // namespace ht::service
