/*
 * Extracts an account's position mode from Bitget replies and remembers it per credentials, in
 * memory only. Parsing never touches the cache: a caller must note the mode it found before a
 * lookup can return it. Lookups and notes share one map under one mutex.
 */
#include "exchange/bitget/position_mode.h"

#include <boost/json/value.hpp>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "exchange/json_fields.h"

namespace ht {
namespace {

// Host, API key and the demo flag (which picks the product type the mode belongs to).
using CacheKey = std::tuple<std::string, std::string, bool>;

struct ModeCache {
  std::mutex mutex;
  std::map<CacheKey, BitgetPositionMode> modes;
};

// Built on first call, which C++ makes thread-safe; entries are replaced but never removed.
ModeCache& cache() {
  static ModeCache instance;
  return instance;
}

CacheKey key_of(const VenueCredentials& credentials) {
  return {credentials.rest_base, credentials.api_key, credentials.demo};
}

// Any other or missing text gives nullopt, so an unrecognised mode is never taken for one-way.
std::optional<BitgetPositionMode> mode_of(const boost::json::value& holder) {
  const auto text = json_text(json_member(holder, "posMode"));
  if (text == "hedge_mode") return BitgetPositionMode::hedge;
  if (text == "one_way_mode") return BitgetPositionMode::one_way;
  return std::nullopt;
}

}  // namespace

std::optional<BitgetPositionMode> bitget_reply_position_mode(const boost::json::value& reply) {
  const auto* data = json_member(reply, "data");
  if (data == nullptr) return std::nullopt;
  if (!data->is_array()) return mode_of(*data);
  // The last row naming a mode wins; rows without one leave it alone, and an empty array gives
  // nullopt.
  std::optional<BitgetPositionMode> found;
  for (const auto& row : data->get_array()) {
    if (auto mode = mode_of(row)) found = mode;
  }
  return found;
}

std::optional<BitgetPositionMode> bitget_cached_position_mode(const VenueCredentials& credentials) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  const auto it = c.modes.find(key_of(credentials));
  if (it == c.modes.end()) return std::nullopt;
  return it->second;
}

void bitget_note_position_mode(const VenueCredentials& credentials, BitgetPositionMode mode) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.modes[key_of(credentials)] = mode;
}

}  // namespace ht
