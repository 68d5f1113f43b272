#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/endpoints.h"
#include "net/listener_limits.h"
#include "service/accounts/password_work.h"
#include "service/accounts/telegram_links.h"
#include "service/bots/bot_ai.h"
#include "service/market/market_scanner.h"
#include "service/storage/storage_caps.h"

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::service {

struct ServiceOptions {
  std::filesystem::path data_dir;
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  // Page origins whose requests get CORS answers; the terminal's own pages by default.
  std::vector<std::string> page_origins{"htapp://terminal"};
  // The development credential "/auth/google" accepts; empty refuses every credential.
  std::string dev_credential{};
  // The 32-byte key that seals the exchange keys kept for accounts, outside the database;
  // "keys.seal" in the data folder when unset (created there, this user's alone, at first start).
  std::filesystem::path key_file{};
  // The logins whose accounts are administrators ("ADMIN" in "/me"): they alone delete a shared
  // situation for good.
  std::vector<std::string> admin_logins{};
  // Where the venues' public kline endpoints are.
  EndpointTable endpoints = EndpointTable::defaults();
  // Connections at once and the time a request's head may take.
  net::ListenerLimits listener{};
  // The market scanner behind "/ws" and "/market/bots", on the venues of `endpoints`; none
  // when unset (those routes then answer 503).
  std::optional<ScannerOptions> scanner{};
  // The language model behind "/ai/generate"; none when unset (the route then answers 503
  // "ai_unavailable").
  std::optional<AiOptions> ai{};
  // The Telegram bot that links chats and sends the notes; none when unset ("/telegram" then
  // answers {available: false} and the pages say what to set up).
  std::optional<TelegramOptions> telegram{};
  // The threads that hash and check passwords, and how many attempts may wait for them.
  PasswordWorkOptions password_work{};
  // What one account may keep.
  StorageCaps storage{};
  // The "/bots-ws" sockets one account may hold open at once; past them an upgrade is refused
  // 429, and other accounts' sockets still open.
  std::size_t bot_streams_per_account = 8;
};

// Our implementation of the maker's web service on 127.0.0.1: local accounts, the browser
// sign-in page, bearer tokens (kept only as SHA-256 digests), "/me", "/auth/google", the
// venues' candles at "/market/klines", and the market scanner's stream "/ws" and detected bots
// "/market/bots". Every route answers under "/api" and at the root.
class Service {
 public:
  Service(boost::asio::io_context& io, Clock& clock, ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Status start();
  void stop();
  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>"

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ht::service
