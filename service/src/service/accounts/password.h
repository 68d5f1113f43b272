#pragma once

#include <cstdint>
#include <string_view>

namespace ht::service {

// Whether `password` matches the stored PHC string (see crypto/password_hash.h for how account
// passwords are hashed); an unreadable string matches nothing.
bool verify_password(std::string_view phc, std::string_view password);

// How many verifications this process has run through the whole Argon2id computation: an answer
// that skipped it would tell from its speed that the login does not exist.
std::uint64_t full_verifications();

}  // namespace ht::service
