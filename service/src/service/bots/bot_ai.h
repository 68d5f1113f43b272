#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

namespace ht {
class Clock;
}

namespace ht::service {

// The language model the service asks for "/ai/generate": any server with an OpenAI-compatible
// chat-completions API, such as a model the user runs on this machine. Read from the service's
// environment (HALVERN_SERVICE_AI_URL, HALVERN_SERVICE_AI_MODEL, HALVERN_SERVICE_AI_KEY); the key
// is never logged nor answered.
struct AiOptions {
  std::string url;  // the API's base, "…/v1": the service posts to url + "/chat/completions"
  std::string model;
  std::string key;  // sent as a bearer token when not empty
  std::chrono::milliseconds timeout{120'000};
  // Generations an account may ask for per UTC day.
  int daily_max = 50;
};

// The endpoint is https, or plain http on this machine only.
Status check_ai_options(const AiOptions& options);

// "/ai/generate": the user's words go to the model with a system prompt that describes the bot
// language and its built-ins; what comes back is compiled, and only a CERTIFIED script comes back
// with its source. One generation per account at a time ("busy") and a daily allowance
// ("daily_max"), so one account cannot hold the model for the others. Without a model set up
// every request answers 503 "ai_unavailable".
class BotAi : public std::enable_shared_from_this<BotAi> {
 public:
  using Send = std::function<void(net::ServerResponse)>;

  BotAi(std::optional<AiOptions> options, net::HttpClient http, Clock& clock);

  static bool owns(std::string_view path) { return path == "/ai/generate"; }
  void handle(const net::ServerRequest& req, std::int64_t account, Send send);

  // The system prompt: the language's shape, every built-in a certified script may call with its
  // arguments, and the rules the compile holds a script to.
  static std::string system_prompt();

 private:
  struct Accounts;
  void answer(const std::string& description, net::NetResult<net::HttpResponse> got,
              const Send& send);

  std::optional<AiOptions> options_;
  net::HttpClient http_;
  Clock& clock_;
  std::shared_ptr<Accounts> accounts_;
};

}  // namespace ht::service
