#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct sqlite3;

namespace ht::service {

struct Account {
  std::int64_t id = 0;
  std::string login;
  std::string nickname;
  std::int64_t created_ms = 0;
};

struct StoredLogin {
  Account account;
  std::string password_hash;
};

// Which candle series a kline row belongs to.
struct KlineSeries {
  std::string venue;
  std::string symbol;
  std::string interval;
};

// The service's SQLite file: accounts, the hashes of the tokens issued to them, the kline rows
// fetched from the venues and each account's latest risk-state copy. The file and its journal are
// readable by this user only, since they hold password hashes. Every statement binds its values;
// one mutex serialises the connection.
class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Fails with "login is taken" when an account of that login exists.
  Result<Account> create_account(std::string_view login, std::string_view nickname,
                                 std::string_view password_hash, std::int64_t now_ms);
  std::optional<StoredLogin> find_login(std::string_view login);

  Status add_token(std::string_view token_hash, std::int64_t account_id, std::int64_t now_ms);
  // The token's account when the token was used within `unused_ms` before `now_ms`; the use
  // counts as the token's latest. A token unused for longer is forgotten.
  std::optional<Account> account_for_token(std::string_view token_hash, std::int64_t now_ms,
                                           std::int64_t unused_ms);
  void revoke_token(std::string_view token_hash);
  // Forgets every token last used before `cutoff_ms`.
  void forget_tokens_unused_since(std::int64_t cutoff_ms);

  // Rows of one series by open time (ms); a row of a time already stored replaces it.
  Status save_klines(const KlineSeries& series,
                     const std::vector<std::pair<std::int64_t, std::string>>& rows);
  // The newest `limit` rows of the series opened before `before_ms`, oldest first.
  std::vector<std::string> klines(const KlineSeries& series, std::int64_t limit,
                                  std::int64_t before_ms);

  // The account's copy of its terminal's risk state (JSON text): only the latest is kept.
  Status save_trade_guard(std::int64_t account_id, std::string_view state, std::int64_t now_ms);
  std::optional<std::string> trade_guard(std::int64_t account_id);
  struct TradeGuardCopy {
    std::int64_t account_id = 0;
    std::string state;
    std::int64_t updated_ms = 0;
  };
  // Every account's latest copy, for the drawdown watcher to take up again after a restart.
  std::vector<TradeGuardCopy> trade_guards();

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ht::service
