/*
 * Checks a password against its stored hash and counts, across the process, the checks whose hash
 * string could be read, whether or not the password matched.
 */
#include "service/accounts/password.h"

#include <atomic>

#include "crypto/password_hash.h"

namespace ht::service {
namespace {

std::atomic<std::uint64_t> verifications{0};

}  // namespace

bool verify_password(std::string_view phc, std::string_view password) {
  const auto check = crypto::check_password(phc, password);
  if (check != crypto::PasswordCheck::unreadable) ++verifications;
  return check == crypto::PasswordCheck::match;
}

std::uint64_t full_verifications() { return verifications.load(); }

}  // namespace ht::service
