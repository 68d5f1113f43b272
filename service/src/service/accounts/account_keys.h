#pragma once

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "exchange/venue_credentials.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/loopback_server.h"
#include "service/accounts/key_seal.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

// The exchange keys the service keeps for a signed-in account (table `keys`): the bots' keys
// ("/bot-keys") and the account key of each exchange ("/account-key"). A key is taken only after
// the venue accepted it with a signed read: the key's restrictions (refused with 422 when it may
// withdraw) and the USDT balance. Exchanges whose check the service cannot make are refused with
// 501, never kept unchecked. The key, secret and passphrase are kept sealed (KeySeal); answers
// carry only the key's masked hint, and nothing of these routes is logged.
class AccountKeys : public std::enable_shared_from_this<AccountKeys> {
 public:
  using Send = std::function<void(net::ServerResponse)>;

  static Result<std::shared_ptr<AccountKeys>> open(const std::filesystem::path& file, KeySeal seal,
                                                   net::HttpClient venues,
                                                   const EndpointTable& endpoints, Clock& clock);
  ~AccountKeys();
  AccountKeys(const AccountKeys&) = delete;
  AccountKeys& operator=(const AccountKeys&) = delete;

  // Whether a path (after any "/api" prefix) belongs to these routes.
  static bool owns(std::string_view path);
  // Answers through `send`, at once or once the venue has answered.
  void handle(const net::ServerRequest& req, std::string_view path, std::int64_t account,
              Send send);

  // A signed GET at Binance USD-M (the live network) with the account's own Binance key;
  // `params` go before the timestamp. Without such a key `done` gets 409 "no Binance key on the
  // server".
  void binance_account_get(std::int64_t account, const std::string& path, const std::string& params,
                           std::function<void(Result<boost::json::value>, int status)> done);

  // The account's live Binance key as the futures client signs with it, for what the service
  // runs on the account's behalf (the position guard); none when the account keeps none.
  Result<std::optional<VenueCredentials>> binance_account_key(std::int64_t account);

  // A live Binance key of the account by its id, with its label: the key a LIVE bot run trades
  // with. None when the account keeps no such key (none of that id, another exchange's, or a
  // test-network key).
  struct TradingKey {
    VenueCredentials credentials;
    std::string label;
  };
  Result<std::optional<TradingKey>> binance_trading_key(std::int64_t account, std::string_view id);

  struct Secret;
  struct Check;

 private:
  AccountKeys(sqlite3* db, KeySeal seal, net::HttpClient venues, const EndpointTable& endpoints,
              Clock& clock);

  net::ServerResponse list(std::int64_t account);
  void add(const net::ServerRequest& req, std::int64_t account, Send send);
  void put_account_key(const net::ServerRequest& req, std::int64_t account, Send send);
  void test(std::int64_t account, std::string_view id, Send send);
  net::ServerResponse remove(std::int64_t account, std::string_view id);
  net::ServerResponse remove_account_key(std::int64_t account, std::string_view exchange);

  // Proves a key at its venue; `done` gets the USDT balance or the refusal as an answer.
  // The account's live Binance key, none when it keeps none.
  Result<std::optional<Secret>> binance_secret(std::int64_t account);
  void check(const Check& what, std::function<void(Result<double>, int status)> done);
  void signed_get(const std::string& origin, const std::string& path, const Secret& secret,
                  std::function<void(Result<boost::json::value>, int status)> done,
                  const std::string& params = {});

  std::mutex mutex_;
  sqlite3* db_;
  KeySeal seal_;
  net::HttpClient venues_;
  EndpointTable endpoints_;
  Clock& clock_;
};

}  // namespace ht::service
