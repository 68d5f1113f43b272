#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

// A stand-in of the Telegram Bot API for one bot: "{origin}/bot<token>/<method>" with the methods
// a service that links chats and sends notes uses (getMe, getUpdates with long polling,
// sendMessage), the API's {"ok", "result"} and {"ok": false, "error_code", "description"} bodies,
// and control calls that play the users: a user writing to the bot, a user blocking it.
class TelegramBotApiStandIn {
 public:
  static constexpr const char* kUsername = "halvern_alerts_bot";

  TelegramBotApiStandIn(boost::asio::io_context& io, std::string token);
  ~TelegramBotApiStandIn();
  TelegramBotApiStandIn(const TelegramBotApiStandIn&) = delete;
  TelegramBotApiStandIn& operator=(const TelegramBotApiStandIn&) = delete;

  Status start();
  // "http://127.0.0.1:<port>", the origin that replaces "https://api.telegram.org".
  std::string origin() const;

  // A user of that id and username writes `text` to the bot in their private chat (whose id is
  // the user's): a message update, answered to the getUpdates waiting or the next one.
  void user_writes(std::int64_t user_id, const std::string& username, const std::string& text);
  // The user blocked the bot: sendMessage to their chat answers 403.
  void block(std::int64_t user_id);

  // The messages the bot sent, oldest first, as the API answered them (Message objects).
  std::vector<boost::json::object> sent() const;
  // getUpdates calls answered so far.
  int polls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<net::LoopbackServer> server_;
};

}  // namespace ht::testbed
