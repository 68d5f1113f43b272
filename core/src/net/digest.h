#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The message digests that venue signatures are made of, on OpenSSL.
namespace ht::net {

using Sha256 = std::array<std::uint8_t, 32>;

// HMAC-SHA256 (RFC 2104) of `data` under the bytes of `key`.
Sha256 hmac_sha256(std::string_view key, std::string_view data);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(const Sha256& digest);

// Standard base64 with padding.
std::string base64(const Sha256& digest);

// Compares two texts in time that does not depend on where they differ.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace ht::net
