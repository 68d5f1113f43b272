#pragma once

// The stored keys of every venue: the lookups the venue clients sign with (copied under the key
// lock so that no request is made while it is held), the text a key set is stored as, and the
// masked hint the key forms show.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_credentials.h"

namespace ht {

struct TradeState;
class EndpointTable;

// The keys stored under `venue`, or "<venue> keys are not set".
Result<VenueCredentials> venue_credentials(const TradeState& state, std::string_view venue);

// As venue_credentials; OKX and Bitget also need the passphrase their signatures carry.
Result<VenueCredentials> okx_credentials(const TradeState& state);
Result<VenueCredentials> bybit_credentials(const TradeState& state);
Result<VenueCredentials> bitget_credentials(const TradeState& state);

// The keys of "okx", "bybit" or "bitget" by the venue's name, as the three functions above give
// them; any other name as venue_credentials gives it.
Result<VenueCredentials> contract_venue_credentials(const TradeState& state,
                                                    std::string_view venue);

// The venues besides Binance whose key sets the terminal stores, each under venue_key_entry.
inline constexpr std::string_view kKeyedVenues[] = {"okx", "bybit", "bitget"};

// The keyring entry of the Binance key (USD-M futures; spot signs with it too).
inline constexpr std::string_view kBinanceKeyEntry = "binance-futures";
// The keyring entry of another venue's key set: "<venue>-futures".
std::string venue_key_entry(std::string_view venue);

// The REST origin a new key set of "binance", "okx", "bybit" or "bitget" is stored with: the live
// host, or with `testnet` the test host of Binance and Bybit (OKX and Bitget trade their demo
// accounts on the live host). Nothing for any other venue.
std::optional<std::string> key_rest_base(std::string_view venue, bool testnet,
                                         const EndpointTable& endpoints);

// Whether `origin` is one of the venue's REST hosts, live or test, in the built-in table or in
// this start's table (a stand-in on loopback named by the endpoint overrides).
bool known_key_origin(std::string_view venue, std::string_view origin,
                      const EndpointTable& endpoints);

// Whether the text holds a control character (C0, DEL or C1) or bytes that are not UTF-8. A key
// set is stored as lines: a line feed inside a secret would move the fields after it.
bool has_control_character(std::string_view text);

// The stored text of the Binance key: key, secret and REST base on three lines.
std::string binance_key_text(const VenueCredentials& keys);
// The stored text of another venue's key set: key, secret, REST base, passphrase (empty when
// none) and "demo" or "live", on five lines.
std::string venue_key_text(const VenueCredentials& keys);

// A stored text read back: the first three lines are key, secret and REST base; a fourth that is
// not empty is the passphrase and a fifth of exactly "demo" sets demo; lines after those are
// ignored. Absent when fewer than three lines or a field holds a control character; a REST base
// that is not one of the venue's known hosts fails.
Result<std::optional<VenueCredentials>> parse_key_text(std::string_view venue,
                                                       std::string_view text,
                                                       const EndpointTable& endpoints);

// The key as the key forms show it: stripped of surrounding white space, then its first four
// characters, twelve bullets and its last four, or eight bullets alone for eight characters or
// fewer. Nothing else of a key ever leaves the core.
std::string mask_key_hint(std::string_view api_key);

}  // namespace ht
