/*
 * Computes a keyed 64-bit hash by mixing the input, eight bytes at a time, into four words of
 * state and folding them together at the end. Order ids are built from the result, so any change
 * to the steps changes the ids.
 */
#include "exchange/siphash.h"

#include <cstddef>

namespace ht {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  // The word enters v3 before the rounds and v0 after them; both halves are part of the algorithm.
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// n may be 0 to 8: none gives 0, and more would shift past the word's width.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return word;
}

}  // namespace

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                      int compression_rounds, int finalization_rounds) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // For 20 bytes this is 16; the last word then carries 4 bytes and the length 20 on top. At most
  // 7 bytes remain, so the two never overlap.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(bytes + i, 8), compression_rounds);
  // The last word holds the remaining bytes and the length's low byte in its top byte.
  const std::uint64_t last = load_le(bytes + whole, data.size() - whole) |
                             (static_cast<std::uint64_t>(data.size() & 0xFF) << 56);
  s.absorb(last, compression_rounds);
  s.v2 ^= 0xFF;
  for (int i = 0; i < finalization_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace ht
