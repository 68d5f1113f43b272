#include "testbed/telegram/bot_api.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <optional>

#include "testbed/params.h"

namespace ht::testbed {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The shapes of https://core.telegram.org/bots/api: "Making requests" (the bot<token>/METHOD
// address, parameters in the query, a form body or JSON, the {"ok", "result"} answer and the
// {"ok": false, "error_code", "description"} refusal), getMe (a User), getUpdates (offset,
// limit 1 to 100, timeout in seconds for long polling; an update is confirmed by a later call
// with a higher offset; a second poll ends the first with 409), Update {update_id, message},
// Message {message_id, from, chat, date, text, entities} and sendMessage (chat_id, text of 1 to
// 4096 characters).
constexpr std::int64_t kBotId = 7'000'000'001;
constexpr std::size_t kMaxText = 4096;

net::ServerResponse answer(json::value result) {
  return {200,
          "application/json",
          {},
          json::serialize(json::object{{"ok", true}, {"result", std::move(result)}})};
}

net::ServerResponse refusal(int code, std::string description) {
  return {code,
          "application/json",
          {},
          json::serialize(json::object{
              {"ok", false}, {"error_code", code}, {"description", std::move(description)}})};
}

json::object bot_user() {
  return {{"id", kBotId},
          {"is_bot", true},
          {"first_name", "Halvern Alerts"},
          {"username", TelegramBotApiStandIn::kUsername},
          {"can_join_groups", false},
          {"can_read_all_group_messages", false},
          {"supports_inline_queries", false}};
}

// A parameter as text, whether it came as a JSON string or number or as a form value.
std::optional<std::string> text_of(const json::object& params, std::string_view name) {
  const auto* v = params.if_contains(name);
  if (!v) return std::nullopt;
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_int64()) return std::to_string(v->as_int64());
  if (v->is_uint64()) return std::to_string(v->as_uint64());
  return std::nullopt;
}

std::optional<std::int64_t> integer_of(const json::object& params, std::string_view name) {
  const auto text = text_of(params, name);
  if (!text || text->empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    const auto value = std::stoll(*text, &used);
    if (used == text->size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

struct TelegramBotApiStandIn::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, std::string token) : io(io), token(std::move(token)) {}

  asio::io_context& io;
  const std::string token;

  mutable std::mutex mutex;
  std::vector<json::object> updates;  // not yet confirmed, oldest first
  std::int64_t next_update = 100'000;
  std::int64_t next_message = 1;
  std::map<std::int64_t, json::object> chats;  // the private chats of users who wrote
  std::set<std::int64_t> blocked;
  std::vector<json::object> sent;
  int polls = 0;
  struct Held {
    std::uint64_t serial;
    net::Responder responder;
    std::int64_t limit;
    std::shared_ptr<asio::steady_timer> timer;
  };
  std::optional<Held> held;  // the poll waiting for an update
  std::uint64_t next_serial = 1;

  // The updates a poll takes; the lock is held.
  json::array take(std::int64_t limit) {
    json::array out;
    for (const auto& u : updates) {
      if (static_cast<std::int64_t>(out.size()) == limit) break;
      out.push_back(u);
    }
    ++polls;
    return out;
  }

  void serve(const net::ServerRequest& req, const net::Responder& responder) {
    const std::string prefix = "/bot" + token + "/";
    if (!req.path.starts_with("/bot")) return responder.send(refusal(404, "Not Found"));
    if (!req.path.starts_with(prefix)) return responder.send(refusal(401, "Unauthorized"));
    const std::string method = req.path.substr(prefix.size());
    json::object params;
    const auto type = req.header("Content-Type").value_or("");
    if (type.starts_with("application/json")) {
      boost::system::error_code ec;
      auto body = json::parse(req.body, ec);
      if (ec || !body.is_object()) {
        return responder.send(refusal(400, "Bad Request: can't parse JSON object"));
      }
      params = std::move(body.as_object());
    }
    const auto form = parse_params(req.query, type.starts_with("application/x-www-form-urlencoded")
                                                  ? std::string_view(req.body)
                                                  : std::string_view());
    if (!form) return responder.send(refusal(400, "Bad Request: can't parse parameters"));
    for (const auto& [name, value] : form->items) params.emplace(name, value);

    if (method == "getMe") return responder.send(answer(bot_user()));
    if (method == "getUpdates") return get_updates(params, responder);
    if (method == "sendMessage") return responder.send(send_message(params));
    responder.send(refusal(404, "Not Found"));
  }

  void get_updates(const json::object& params, const net::Responder& responder) {
    const auto offset = integer_of(params, "offset");
    const auto limit = integer_of(params, "limit").value_or(100);
    const auto timeout = integer_of(params, "timeout").value_or(0);
    if (limit < 1 || limit > 100 || timeout < 0) {
      return responder.send(refusal(400, "Bad Request: wrong parameters"));
    }
    std::unique_lock lock(mutex);
    if (offset) {
      std::erase_if(updates,
                    [&](const json::object& u) { return u.at("update_id").as_int64() < *offset; });
    }
    if (held) {
      auto earlier = std::move(*held);
      held.reset();
      earlier.timer->cancel();
      earlier.responder.send(refusal(409,
                                     "Conflict: terminated by other getUpdates request; make sure "
                                     "that only one bot instance is running"));
    }
    if (!updates.empty() || timeout == 0) return responder.send(answer(take(limit)));
    const auto serial = next_serial++;
    auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(timeout));
    held = Held{serial, responder, limit, timer};
    timer->async_wait([self = shared_from_this(), serial](boost::system::error_code ec) {
      if (ec) return;
      std::unique_lock lock(self->mutex);
      if (!self->held || self->held->serial != serial) return;
      auto due = std::move(*self->held);
      self->held.reset();
      ++self->polls;
      lock.unlock();
      due.responder.send(answer(json::array{}));
    });
  }

  net::ServerResponse send_message(const json::object& params) {
    const auto chat = integer_of(params, "chat_id");
    const auto text = text_of(params, "text");
    if (!chat) return refusal(400, "Bad Request: chat_id is empty");
    if (!text || text->empty()) return refusal(400, "Bad Request: message text is empty");
    if (text->size() > kMaxText) return refusal(400, "Bad Request: message is too long");
    std::lock_guard lock(mutex);
    const auto it = chats.find(*chat);
    if (it == chats.end()) return refusal(400, "Bad Request: chat not found");
    if (blocked.contains(*chat)) return refusal(403, "Forbidden: bot was blocked by the user");
    json::object message{{"message_id", next_message++},
                         {"from", bot_user()},
                         {"chat", it->second},
                         {"date", 1'700'000'000},
                         {"text", *text}};
    sent.push_back(message);
    return answer(std::move(message));
  }
};

TelegramBotApiStandIn::TelegramBotApiStandIn(asio::io_context& io, std::string token)
    : state_(std::make_shared<State>(io, std::move(token))) {
  server_ = std::make_unique<net::LoopbackServer>(
      io, net::LoopbackServerOptions{},
      [state = state_](net::ServerRequest req, net::Responder responder) {
        state->serve(req, responder);
      });
}

TelegramBotApiStandIn::~TelegramBotApiStandIn() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->held) state_->held->timer->cancel();
    state_->held.reset();
  }
  server_->stop();
}

Status TelegramBotApiStandIn::start() { return server_->start(); }

std::string TelegramBotApiStandIn::origin() const { return server_->origin(); }

void TelegramBotApiStandIn::user_writes(std::int64_t user_id, const std::string& username,
                                        const std::string& text) {
  json::object from{{"id", user_id},
                    {"is_bot", false},
                    {"first_name", username},
                    {"username", username},
                    {"language_code", "en"}};
  json::object chat{
      {"id", user_id}, {"first_name", username}, {"username", username}, {"type", "private"}};
  std::unique_lock lock(state_->mutex);
  state_->chats[user_id] = chat;
  json::object message{{"message_id", state_->next_message++},
                       {"from", std::move(from)},
                       {"chat", std::move(chat)},
                       {"date", 1'700'000'000},
                       {"text", text}};
  if (text.starts_with('/')) {
    const auto command = text.substr(0, text.find(' '));
    message["entities"] =
        json::array{json::object{{"offset", 0},
                                 {"length", static_cast<std::int64_t>(command.size())},
                                 {"type", "bot_command"}}};
  }
  state_->updates.push_back(
      json::object{{"update_id", state_->next_update++}, {"message", std::move(message)}});
  if (!state_->held) return;
  auto due = std::move(*state_->held);
  state_->held.reset();
  due.timer->cancel();
  auto taken = state_->take(due.limit);
  lock.unlock();
  due.responder.send(answer(std::move(taken)));
}

void TelegramBotApiStandIn::block(std::int64_t user_id) {
  std::lock_guard lock(state_->mutex);
  state_->blocked.insert(user_id);
}

std::vector<boost::json::object> TelegramBotApiStandIn::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

int TelegramBotApiStandIn::polls() const {
  std::lock_guard lock(state_->mutex);
  return state_->polls;
}

}  // namespace ht::testbed
