#include "crypto/password_hash.h"

#include <argon2.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ht::crypto {
namespace {

constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

}  // namespace

Result<std::string> hash_password(std::string_view password) {
  std::array<unsigned char, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return fail("could not draw a random salt");
  }
  std::vector<char> encoded(
      argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id));
  const int rc =
      argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, password.data(), password.size(),
                            salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return std::string(encoded.data());
}

PasswordCheck check_password(std::string_view phc, std::string_view password) {
  argon2_type type;
  if (phc.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (phc.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (phc.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return PasswordCheck::unreadable;
  }
  // argon2 wants a terminated string; a stored value with an inner NUL is not a PHC string.
  const std::string encoded(phc);
  if (encoded.find('\0') != std::string::npos) return PasswordCheck::unreadable;
  switch (argon2_verify(encoded.c_str(), password.data(), password.size(), type)) {
    case ARGON2_OK:
      return PasswordCheck::match;
    case ARGON2_VERIFY_MISMATCH:
      return PasswordCheck::mismatch;
    default:
      return PasswordCheck::unreadable;
  }
}

}  // namespace ht::crypto
