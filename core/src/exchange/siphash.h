#pragma once

#include <cstdint>
#include <string_view>

namespace ht {

// SipHash-c-d (Aumasson and Bernstein) with a 128-bit key given as two little-endian words:
// `compression_rounds` rounds per 8-byte word and `finalization_rounds` at the end. Client order
// ids use SipHash-1-3; the published reference vectors are for SipHash-2-4, which is how the
// rounds are checked.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                      int compression_rounds, int finalization_rounds);

}  // namespace ht
