#include "testbed/ai/chat_completions.h"

#include <boost/json.hpp>

namespace ht::testbed {
namespace {

namespace json = boost::json;

// The request and answer shapes of the chat-completions API:
// https://platform.openai.com/docs/api-reference/chat/create (request: model, messages of
// {role, content}; answer: id, object "chat.completion", created, model, choices of {index,
// message {role "assistant", content}, finish_reason}, usage), and the error body
// {"error": {message, type, code}} of https://platform.openai.com/docs/guides/error-codes.
net::ServerResponse error(int status, std::string message, std::string type) {
  return {status,
          "application/json",
          {},
          json::serialize(json::object{{"error", json::object{{"message", std::move(message)},
                                                              {"type", std::move(type)},
                                                              {"param", nullptr},
                                                              {"code", nullptr}}}})};
}

}  // namespace

const char* const ChatCompletionsStandIn::kGoodScript =
    "strategy \"ETH RSI Dip\"\n\nOnInit():\n    Subscribe(\"ETHUSDT\")\n    SetBarTimeframe(M15)\n"
    "\nOnBarClose():\n    if Position().size != 0.0:\n        return\n"
    "    if RSI(M15, 14) < 30.0:\n        let entry = Price()\n        let sl = entry * 0.98\n"
    "        OpenManaged(LONG, entry, sl, RiskQty(entry, sl, 0.5))\n";
const char* const ChatCompletionsStandIn::kBrokenScript =
    "strategy \"Broken\"\n\nOnBarClose():\n    let entry = Price(\n";

ChatCompletionsStandIn::ChatCompletionsStandIn(boost::asio::io_context& io, std::string key)
    : key_(std::move(key)) {
  server_ = std::make_unique<net::LoopbackServer>(
      io, net::LoopbackServerOptions{},
      [this](net::ServerRequest req, net::Responder responder) { serve(req, responder); });
}

ChatCompletionsStandIn::~ChatCompletionsStandIn() { server_->stop(); }

Status ChatCompletionsStandIn::start() { return server_->start(); }

std::string ChatCompletionsStandIn::base_url() const { return server_->origin() + "/v1"; }

std::optional<json::value> ChatCompletionsStandIn::last_request() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void ChatCompletionsStandIn::serve(const net::ServerRequest& req, const net::Responder& responder) {
  if (req.path != "/v1/chat/completions" || req.method != "POST") {
    return responder.send(error(404, "Unknown request URL", "invalid_request_error"));
  }
  if (!key_.empty() && req.header("Authorization") != "Bearer " + key_) {
    return responder.send(error(401, "Incorrect API key provided", "invalid_request_error"));
  }
  boost::system::error_code ec;
  auto body = json::parse(req.body, ec);
  const auto* object = ec ? nullptr : body.if_object();
  const auto* model = object ? object->if_contains("model") : nullptr;
  const auto* messages = object ? object->if_contains("messages") : nullptr;
  if (!model || !model->is_string() || !messages || !messages->is_array() ||
      messages->as_array().empty()) {
    return responder.send(error(400, "model and messages are required", "invalid_request_error"));
  }
  {
    std::lock_guard lock(mutex_);
    last_ = body;
  }
  const std::string named(model->as_string());
  if (answer_.load() == Answer::silent) {
    std::lock_guard lock(mutex_);
    held_.emplace_back(responder, named);
    return;
  }
  const auto good = answer_.load() == Answer::good;
  responder.send(
      completion(named, good ? std::string("Here is your bot:\n```\n") + kGoodScript + "```\n"
                             : std::string(kBrokenScript)));
}

void ChatCompletionsStandIn::answer_held() {
  std::vector<std::pair<net::Responder, std::string>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (const auto& [responder, model] : held) responder.send(completion(model, kGoodScript));
}

net::ServerResponse ChatCompletionsStandIn::completion(const std::string& model,
                                                       const std::string& content) {
  return {
      200,
      "application/json",
      {},
      json::serialize(json::object{
          {"id", "chatcmpl-standin"},
          {"object", "chat.completion"},
          {"created", 1'700'000'000},
          {"model", model},
          {"choices", json::array{json::object{
                          {"index", 0},
                          {"message", json::object{{"role", "assistant"}, {"content", content}}},
                          {"finish_reason", "stop"}}}},
          {"usage",
           json::object{{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}})};
}

}  // namespace ht::testbed
