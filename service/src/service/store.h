#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"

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

// The service's SQLite file: accounts and the hashes of the tokens issued to them. Every
// statement binds its values; one mutex serialises the connection.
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
  std::optional<Account> account_for_token(std::string_view token_hash);
  void revoke_token(std::string_view token_hash);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ht::service
