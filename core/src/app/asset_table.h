#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The layout of the embedded page table. The packer writes it at build time, so lookups need
// no work at start-up: an open-addressing index over FNV-1a hashes of the keys.
namespace ht {

struct AssetEntry {
  std::string_view key;    // absolute path in the pages' origin, e.g. "/index.html"
  std::uint64_t offset;    // of the brotli stream in the blob
  std::uint32_t size;      // of the brotli stream
  std::uint32_t raw_size;  // of the file as built
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::uint32_t> slots;  // power-of-two length; 0 = empty, else entry index + 1
  const unsigned char* blob;
};

constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The table generated from the interface's build output.
const AssetTable& embedded_assets();

}  // namespace ht
