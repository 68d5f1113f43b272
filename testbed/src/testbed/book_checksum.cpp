#include "testbed/book_checksum.h"

#include <array>

namespace ht::testbed {

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes)
    crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::int32_t book_checksum(const std::vector<LevelText>& bids, const std::vector<LevelText>& asks) {
  constexpr std::size_t kLevels = 25;
  std::string text;
  const auto add = [&](const LevelText& level) {
    if (!text.empty()) text += ':';
    text += level.first;
    text += ':';
    text += level.second;
  };
  for (std::size_t i = 0; i < kLevels; ++i) {
    if (i < bids.size()) add(bids[i]);
    if (i < asks.size()) add(asks[i]);
  }
  return static_cast<std::int32_t>(crc32(text));
}

}  // namespace ht::testbed
