#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The book checksum that OKX and Bitget put in their book pushes: CRC32 (as a signed 32-bit
// number) of the top 25 levels written "price:size" exactly as sent, interleaved
// bid:ask:bid:ask, a side that runs out leaving the other to go on alone.
namespace ht::testbed {

// One level as sent: its price and size texts.
using LevelText = std::pair<std::string, std::string>;

std::uint32_t crc32(std::string_view bytes);

// Bids best (highest) first, asks best (lowest) first.
std::int32_t book_checksum(const std::vector<LevelText>& bids, const std::vector<LevelText>& asks);

}  // namespace ht::testbed
