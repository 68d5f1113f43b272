#pragma once

// The exchange key commands: the trader's keys go to the credential store and into the trade
// state, where the order, position and history commands find them. Nothing of a key but its
// masked hint is ever answered, emitted or logged.

#include <optional>
#include <string>

#include "base/result.h"

namespace ht {
class AppHandle;
class CredentialStore;
struct TradeState;
}  // namespace ht

namespace ht::ipc {

class Catalogue;

// Attaches the seven key commands, storing through `store` (the application passes the
// process's credential store; it must outlive the catalogue).
void attach_key_commands(Catalogue& catalogue, const CredentialStore& store);

// Stores the Binance key with the USD-M futures REST host (the test network's with `testnet`),
// reads it back to be sure the keyring kept it, puts it into the trade state and (re)starts the
// user-data stream for `symbol`. A field with a control character writes nothing; a failed store
// leaves the trade state's key as it was.
Status set_api_keys(AppHandle& app, TradeState& trade, const CredentialStore& store,
                    const std::string& api_key, const std::string& api_secret, bool testnet,
                    const std::string& symbol);

// Loads the stored Binance key into the trade state and (re)starts the user-data stream for
// `symbol`: false, with nothing started, when none is stored or its text is malformed; a keyring
// failure or a REST host that is not Binance's is an error.
Result<bool> load_api_keys(AppHandle& app, TradeState& trade, const CredentialStore& store,
                           const std::string& symbol);

// Empties the Binance key slot, stops the user-data stream, reports the "binance" link as
// disconnected ("API keys removed") and deletes the stored key. Never fails.
void forget_api_keys(AppHandle& app, TradeState& trade, const CredentialStore& store);

// Forgets the keys of every venue: the Binance key as forget_api_keys does (its stream stopped,
// its link reported), every other venue's from the trade state, and every venue's keyring entry.
// Fails with the keyring's reason when an entry may still be there.
Status forget_every_api_key(AppHandle& app, TradeState& trade, const CredentialStore& store);

// Stores an OKX, Bybit or Bitget key set (the venue in any letter case), reads it back to be sure
// the keyring kept it, and puts it into the trade state. "use set_api_keys for Binance" and
// "trading on <venue> is not supported yet" write nothing; neither does a field with a control
// character. A failed set leaves the trade state's keys as they were.
Status set_venue_api_keys(TradeState& trade, const CredentialStore& store, const std::string& venue,
                          const std::string& api_key, const std::string& api_secret,
                          const std::optional<std::string>& passphrase, bool testnet);

// Loads the venue's stored key set into the trade state: false when none is stored or its text
// is malformed; a keyring failure or a REST host the terminal does not trade with is an error.
Result<bool> load_venue_api_keys(TradeState& trade, const CredentialStore& store,
                                 const std::string& venue);

// Drops the venue's keys from the trade state and the keyring. Never fails.
void forget_venue_api_keys(TradeState& trade, const CredentialStore& store,
                           const std::string& venue);

// The masked hint of the venue's loaded key ("binance" reads the Binance slot); null without one.
std::optional<std::string> local_key_hint(TradeState& trade, const std::string& venue);

}  // namespace ht::ipc
