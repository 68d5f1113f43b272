#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ht::service {

// Seals the exchange keys the service keeps (libsodium's secretbox: XSalsa20-Poly1305 with a
// fresh random nonce per seal) under one 32-byte key held in a file of its own, outside the
// database: a copy of the database alone opens no key.
class KeySeal {
 public:
  // Reads the key from `file`, or creates the file (this user's alone) with a new random key.
  // A file of another size, or one others may read, is refused rather than used.
  static Result<KeySeal> open(const std::filesystem::path& file);

  // The nonce followed by the box, as lower-case hexadecimal text.
  std::string seal(std::string_view plain) const;
  // The plain text, or a failure when the text was not sealed under this key or was altered.
  Result<std::string> unseal(std::string_view sealed) const;

 private:
  std::array<unsigned char, 32> key_{};
};

}  // namespace ht::service
