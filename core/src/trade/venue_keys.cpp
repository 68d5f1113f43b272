/*
 * Looks up the stored key sets, converts them to and from their line-based text and masks an API
 * key for display. Lookups copy a set out of the shared map in the trade state, and for OKX and
 * Bitget they also insist on a passphrase. Text read back passes two checks before it becomes
 * credentials: its fields must hold no control characters, and its REST base must be one of the
 * venue's own hosts. Both that check and the choice of host for a new key set draw on the same
 * pairs of live and test entries.
 */
#include "trade/venue_keys.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "feed/text_case.h"
#include "net/endpoints.h"
#include "trade/trade_state.h"

namespace ht {
namespace {

// A failed lookup passes through unchanged, so a venue without keys answers that they are not set,
// and the passphrase is asked for only once a key set exists.
Result<VenueCredentials> with_passphrase(const TradeState& state, std::string_view venue) {
  auto credentials = venue_credentials(state, venue);
  if (credentials && credentials->passphrase.empty()) {
    return fail(fmt::format("{}: a passphrase is required (set it together with the key)", venue));
  }
  return credentials;
}

// The endpoint-table entries of a venue's REST hosts: live first, then test.
std::optional<std::pair<std::string_view, std::string_view>> rest_entries(std::string_view venue) {
  if (venue == "binance") {
    return std::pair{endpoint::binance_futures_rest, endpoint::binance_futures_testnet_rest};
  }
  if (venue == "okx") return std::pair{endpoint::okx_rest, endpoint::okx_demo_rest};
  if (venue == "bybit") return std::pair{endpoint::bybit_rest, endpoint::bybit_demo_rest};
  if (venue == "bitget") return std::pair{endpoint::bitget_rest, endpoint::bitget_demo_rest};
  return std::nullopt;
}

// The lines are views into `text`, which must outlive them. A closing line feed adds an empty last
// line: "a\nb\n" gives "a", "b" and "", and an empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

}  // namespace

Result<VenueCredentials> venue_credentials(const TradeState& state, std::string_view venue) {
  // The result holds a copy, so the caller can go on using the keys after the lock is released.
  return state.venue_keys.with(
      [&](const std::map<std::string, VenueCredentials>& keys) -> Result<VenueCredentials> {
        auto it = keys.find(std::string(venue));
        if (it == keys.end()) return fail(fmt::format("{} keys are not set", venue));
        return it->second;
      });
}

Result<VenueCredentials> okx_credentials(const TradeState& state) {
  return with_passphrase(state, "okx");
}

Result<VenueCredentials> bybit_credentials(const TradeState& state) {
  return venue_credentials(state, "bybit");
}

Result<VenueCredentials> bitget_credentials(const TradeState& state) {
  return with_passphrase(state, "bitget");
}

Result<VenueCredentials> contract_venue_credentials(const TradeState& state,
                                                    std::string_view venue) {
  if (venue == "okx") return okx_credentials(state);
  if (venue == "bybit") return bybit_credentials(state);
  if (venue == "bitget") return bitget_credentials(state);
  return venue_credentials(state, venue);
}

std::string venue_key_entry(std::string_view venue) { return fmt::format("{}-futures", venue); }

std::optional<std::string> key_rest_base(std::string_view venue, bool testnet,
                                         const EndpointTable& endpoints) {
  const auto entries = rest_entries(venue);
  if (!entries) return std::nullopt;
  const bool test_host = testnet && (venue == "binance" || venue == "bybit");
  return endpoints.origin(test_host ? entries->second : entries->first);
}

bool known_key_origin(std::string_view venue, std::string_view origin,
                      const EndpointTable& endpoints) {
  const auto entries = rest_entries(venue);
  if (!entries) return false;
  // The built-in table is tried beside the current one, so a key set stored with a built-in host
  // is still accepted while overrides are in force.
  const auto defaults = EndpointTable::defaults();
  for (const EndpointTable* table : {&defaults, &endpoints}) {
    if (table->origin(entries->first) == origin || table->origin(entries->second) == origin) {
      return true;
    }
  }
  return false;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!decode_utf8(text, i, cp)) return true;
    // The test is on decoded characters, not bytes: UTF-8 continuation bytes from 0x80 to 0x9F
    // occur inside ordinary letters and would be taken for C1 controls.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

std::string binance_key_text(const VenueCredentials& keys) {
  return fmt::format("{}\n{}\n{}", keys.api_key, keys.api_secret, keys.rest_base);
}

std::string venue_key_text(const VenueCredentials& keys) {
  return fmt::format("{}\n{}\n{}\n{}\n{}", keys.api_key, keys.api_secret, keys.rest_base,
                     keys.passphrase, keys.demo ? "demo" : "live");
}

Result<std::optional<VenueCredentials>> parse_key_text(std::string_view venue,
                                                       std::string_view text,
                                                       const EndpointTable& endpoints) {
  const auto lines = split_lines(text);
  // An absent value means that the text is no usable key set; an error is kept for a well-formed
  // one with an unknown host.
  if (lines.size() < 3) return std::optional<VenueCredentials>{};
  VenueCredentials keys;
  keys.api_key = lines[0];
  keys.api_secret = lines[1];
  keys.rest_base = lines[2];
  if (lines.size() > 3) keys.passphrase = lines[3];
  // The three-line Binance text has no such line, so it reads back with an empty passphrase and
  // demo off.
  keys.demo = lines.size() > 4 && lines[4] == "demo";
  // A text with CRLF line ends is absent too, since the carriage return stays at the end of each
  // field.
  for (const auto* field : {&keys.api_key, &keys.api_secret, &keys.rest_base, &keys.passphrase}) {
    if (has_control_character(*field)) return std::optional<VenueCredentials>{};
  }
  if (!known_key_origin(venue, keys.rest_base, endpoints)) {
    return fail(fmt::format(
        "the stored {} key names a REST host this terminal does not trade with; set the key again",
        venue));
  }
  return std::optional<VenueCredentials>{std::move(keys)};
}

std::string mask_key_hint(std::string_view api_key) {
  // The key's characters as byte ranges; a byte that is not UTF-8 counts as one character.
  std::vector<std::pair<std::size_t, std::size_t>> chars;
  std::vector<bool> space;
  for (std::size_t i = 0; i < api_key.size();) {
    const std::size_t start = i;
    char32_t cp = 0;
    const bool decoded = decode_utf8(api_key, i, cp);
    // Stepping over the undecoded byte here keeps the loop moving.
    if (!decoded) ++i;
    chars.emplace_back(start, i);
    space.push_back(decoded && is_unicode_space(cp));
  }
  // The key without its surrounding space is the half-open range from `first` to `last`, counted
  // in characters.
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && space[first]) ++first;
  while (last > first && space[last - 1]) --last;
  const std::string_view bullet = "\xE2\x80\xA2";
  std::string hint;
  // Four characters from each end would show a key of eight in full; from nine on, at least one
  // stays hidden. The bullet count is fixed, so the hint does not tell the key's length.
  if (last - first <= 8) {
    for (int k = 0; k < 8; ++k) hint += bullet;
    return hint;
  }
  // The cut runs from the first character's start byte to the fourth one's end byte, so a
  // multi-byte character is never split.
  hint = api_key.substr(chars[first].first, chars[first + 3].second - chars[first].first);
  for (int k = 0; k < 12; ++k) hint += bullet;
  hint += api_key.substr(chars[last - 4].first, chars[last - 1].second - chars[last - 4].first);
  return hint;
}

}  // namespace ht
