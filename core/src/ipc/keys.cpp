#include "ipc/keys.h"

#include <fmt/format.h>

#include <utility>

#include "feed/text_case.h"
#include "ipc/dispatcher.h"
#include "trade/account_followups.h"
#include "trade/account_records.h"
#include "trade/credential_store.h"
#include "trade/spot_entry.h"
#include "trade/trade_state.h"
#include "trade/user_stream.h"
#include "trade/venue_keys.h"

namespace ht::ipc {
namespace {

constexpr std::string_view kControlCharacter =
    "the API key, secret and passphrase must not contain control characters such as line breaks";

bool refused(const VenueCredentials& keys) {
  return has_control_character(keys.api_key) || has_control_character(keys.api_secret) ||
         has_control_character(keys.passphrase);
}

// Writes the text and reads it back: a keyring that answers success is not trusted by itself.
Status write_confirmed(const CredentialStore& store, std::string_view entry,
                       const std::string& text) {
  if (auto written = store.write(entry, text); !written) return written;
  auto back = store.read(entry);
  if (!back) return fail(back.error());
  if (!*back || **back != text) {
    return fail("the key was written but cannot be read back from the system keyring");
  }
  return ok_status();
}

// Empties the Binance key slot, stops the user-data stream and reports the link as disconnected.
void drop_binance_keys(AppHandle& app, TradeState& trade) {
  trade.binance_keys.with([](std::optional<BinanceKeys>& keys) { keys.reset(); });
  auto stop = trade.user_stream_stop.with(
      [](std::shared_ptr<StopSignal>& slot) { return std::exchange(slot, nullptr); });
  if (stop) stop->send(true);
  set_exchange_link(app, ExchangeLink{"binance", "disconnected", false, "API keys removed"});
}

}  // namespace

Status set_api_keys(AppHandle& app, TradeState& trade, const CredentialStore& store,
                    const std::string& api_key, const std::string& api_secret, bool testnet,
                    const std::string& symbol) {
  VenueCredentials keys{.api_key = api_key,
                        .api_secret = api_secret,
                        .passphrase = "",
                        .rest_base = *key_rest_base("binance", testnet, trade.endpoints),
                        .demo = false};
  if (refused(keys)) return fail(std::string(kControlCharacter));
  if (auto stored = write_confirmed(store, kBinanceKeyEntry, binance_key_text(keys)); !stored) {
    return stored;
  }
  trade.binance_keys.with([&](std::optional<BinanceKeys>& slot) {
    slot = BinanceKeys{api_key, api_secret, keys.rest_base};
  });
  spawn_trade_task(app, resume_spot_exit_plans(app, trade));
  return start_user_stream(app, trade, symbol);
}

Result<bool> load_api_keys(AppHandle& app, TradeState& trade, const CredentialStore& store,
                           const std::string& symbol) {
  auto text = store.read(kBinanceKeyEntry);
  if (!text) return fail(text.error());
  if (!*text) return false;
  auto keys = parse_key_text("binance", **text, trade.endpoints);
  if (!keys) return fail(keys.error());
  if (!*keys) return false;
  trade.binance_keys.with([&](std::optional<BinanceKeys>& slot) {
    slot = BinanceKeys{(*keys)->api_key, (*keys)->api_secret, (*keys)->rest_base};
  });
  spawn_trade_task(app, resume_spot_exit_plans(app, trade));
  if (auto started = start_user_stream(app, trade, symbol); !started) {
    return fail(started.error());
  }
  return true;
}

void forget_api_keys(AppHandle& app, TradeState& trade, const CredentialStore& store) {
  drop_binance_keys(app, trade);
  (void)store.remove(kBinanceKeyEntry);
}

Status forget_every_api_key(AppHandle& app, TradeState& trade, const CredentialStore& store) {
  drop_binance_keys(app, trade);
  trade.venue_keys.with([](std::map<std::string, VenueCredentials>& all) { all.clear(); });
  Status outcome = store.remove(kBinanceKeyEntry);
  for (const auto venue : kKeyedVenues) {
    if (auto removed = store.remove(venue_key_entry(venue)); !removed && outcome) {
      outcome = std::move(removed);
    }
  }
  return outcome;
}

Status set_venue_api_keys(TradeState& trade, const CredentialStore& store, const std::string& venue,
                          const std::string& api_key, const std::string& api_secret,
                          const std::optional<std::string>& passphrase, bool testnet) {
  const std::string name = unicode_lower(venue);
  if (name == "binance") return fail("use set_api_keys for Binance");
  auto base = key_rest_base(name, testnet, trade.endpoints);
  if (!base) return fail(fmt::format("trading on {} is not supported yet", name));
  VenueCredentials keys{.api_key = api_key,
                        .api_secret = api_secret,
                        .passphrase = passphrase.value_or(""),
                        .rest_base = std::move(*base),
                        .demo = testnet && (name == "okx" || name == "bitget")};
  if (refused(keys)) return fail(std::string(kControlCharacter));
  if (auto stored = write_confirmed(store, venue_key_entry(name), venue_key_text(keys)); !stored) {
    return stored;
  }
  trade.venue_keys.with([&](std::map<std::string, VenueCredentials>& all) {
    all.insert_or_assign(name, std::move(keys));
  });
  return ok_status();
}

Result<bool> load_venue_api_keys(TradeState& trade, const CredentialStore& store,
                                 const std::string& venue) {
  const std::string name = unicode_lower(venue);
  auto text = store.read(venue_key_entry(name));
  if (!text) return fail(text.error());
  if (!*text) return false;
  auto keys = parse_key_text(name, **text, trade.endpoints);
  if (!keys) return fail(keys.error());
  if (!*keys) return false;
  trade.venue_keys.with([&](std::map<std::string, VenueCredentials>& all) {
    all.insert_or_assign(name, std::move(**keys));
  });
  return true;
}

void forget_venue_api_keys(TradeState& trade, const CredentialStore& store,
                           const std::string& venue) {
  const std::string name = unicode_lower(venue);
  trade.venue_keys.with([&](std::map<std::string, VenueCredentials>& all) { all.erase(name); });
  (void)store.remove(venue_key_entry(name));
}

std::optional<std::string> local_key_hint(TradeState& trade, const std::string& venue) {
  const std::string name = unicode_lower(venue);
  if (name == "binance") {
    return trade.binance_keys.with(
        [](const std::optional<BinanceKeys>& keys) -> std::optional<std::string> {
          if (!keys) return std::nullopt;
          return mask_key_hint(keys->api_key);
        });
  }
  return trade.venue_keys.with(
      [&](const std::map<std::string, VenueCredentials>& all) -> std::optional<std::string> {
        const auto it = all.find(name);
        if (it == all.end()) return std::nullopt;
        return mask_key_hint(it->second.api_key);
      });
}

void attach_key_commands(Catalogue& c, const CredentialStore& store) {
  const CredentialStore* s = &store;
  c.attach(cmd::set_api_keys,
           [s](AppHandle& app, TradeState& trade, const std::string& key, const std::string& secret,
               bool testnet, const std::string& symbol) {
             return set_api_keys(app, trade, *s, key, secret, testnet, symbol);
           });
  c.attach(cmd::load_api_keys, [s](AppHandle& app, TradeState& trade, const std::string& symbol) {
    return load_api_keys(app, trade, *s, symbol);
  });
  c.attach(cmd::forget_api_keys,
           [s](AppHandle& app, TradeState& trade) { forget_api_keys(app, trade, *s); });
  c.attach(
      cmd::set_venue_api_keys,
      [s](TradeState& trade, const std::string& venue, const std::string& key,
          const std::string& secret, const std::optional<std::string>& passphrase, bool testnet) {
        return set_venue_api_keys(trade, *s, venue, key, secret, passphrase, testnet);
      });
  c.attach(cmd::load_venue_api_keys, [s](TradeState& trade, const std::string& venue) {
    return load_venue_api_keys(trade, *s, venue);
  });
  c.attach(cmd::forget_venue_api_keys, [s](TradeState& trade, const std::string& venue) {
    forget_venue_api_keys(trade, *s, venue);
  });
  c.attach(cmd::local_key_hint, &local_key_hint);
}

}  // namespace ht::ipc
