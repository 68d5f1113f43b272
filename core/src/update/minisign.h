#pragma once

// Minisign signatures, checked with libsodium. A public key file holds a comment line and a key
// line: base64 of the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature
// file holds an untrusted comment, a signature line (base64 of "Ed" or "ED", the signer's key id
// and a 64-byte Ed25519 signature: over the data itself for "Ed", over its BLAKE2b-512 digest for
// the prehashed "ED"), a trusted comment and the global signature over the signature and the
// trusted comment's text, so that the comment cannot be changed either.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ht::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// Standard base64 (padding required, line breaks and blanks ignored); none when not base64.
std::optional<std::string> base64_decode(std::string_view text);

// A public key file's text, or its key line alone.
Result<MinisignKey> read_public_key(std::string_view file_text);

// Checks `data` against a signature file's text: the key id must be the key's, the signature
// and the global signature must verify.
Status verify_minisign(const MinisignKey& key, std::string_view data,
                       std::string_view signature_file);

// The key id as minisign prints it: sixteen upper-case hexadecimal digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace ht::update
