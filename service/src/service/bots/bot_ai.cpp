#include "service/bots/bot_ai.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <map>
#include <mutex>

#include "net/clock.h"
#include "net/url_parts.h"
#include "service/bots/bot_compile.h"
#include "service/http/json_reply.h"
#include "service/http/text_rules.h"

namespace ht::service {
namespace {

namespace json = boost::json;

// The script in a model's answer: the first fenced block when there is one (models like to wrap
// code in ``` fences), else the whole answer.
std::string script_of(std::string_view content) {
  const auto open = content.find("```");
  if (open != std::string_view::npos) {
    const auto body = content.find('\n', open);
    const auto close = body == std::string_view::npos ? body : content.find("```", body);
    if (close != std::string_view::npos) {
      return std::string(content.substr(body + 1, close - body - 1));
    }
  }
  const auto first = content.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = content.find_last_not_of(" \t\r\n");
  return std::string(content.substr(first, last - first + 1)) + "\n";
}

}  // namespace

Status check_ai_options(const AiOptions& options) {
  const auto url = net::split_url(options.url, net::UrlKind::http);
  if (!url) return fail("the AI endpoint: " + url.error());
  if (options.model.empty()) return fail("the AI endpoint needs a model name");
  return ok_status();
}

struct BotAi::Accounts {
  struct Use {
    bool busy = false;
    std::int64_t day = 0;
    int count = 0;
  };
  std::mutex mutex;
  std::map<std::int64_t, Use> uses;
};

BotAi::BotAi(std::optional<AiOptions> options, net::HttpClient http, Clock& clock)
    : options_(std::move(options)),
      http_(std::move(http)),
      clock_(clock),
      accounts_(std::make_shared<Accounts>()) {}

std::string BotAi::system_prompt() {
  std::string builtins;
  for (const auto name : certifiable_functions()) {
    std::string args;
    if (name == "Log" || name == "Subscribe") args = "\"text\"";
    for (const auto a : function_arguments(name))
      args += (args.empty() ? "" : ", ") + std::string(a);
    if (name == "Log") args += ", values...";
    builtins += fmt::format("- {}({})\n", name, args);
  }
  return "You write trading bots in the Halvern bot language. Answer with the script only, no "
         "explanation.\n\n"
         "The script starts with a line strategy \"Name\", then an empty line. An optional "
         "params: block declares numbers the user may tune (NAME = value, indented by four "
         "blanks). Handlers follow, each a line such as OnBarClose(): with its body indented by "
         "four blanks: OnInit(), OnTick(price), OnBarClose(), OnOrderFilled(order), OnTimer(), "
         "OnStop(). Statements: let name = expression, if condition: / else:, return, and calls. "
         "Numbers are written with a decimal point (30.0). Operators: + - * / % == != < <= > >= "
         "and or not. Structures are read with a dot: Position().size, Candle(H1, 0).close.\n\n"
         "Rules the compile holds every script to: OnInit calls Subscribe(\"SYMBOL\") with the "
         "coin, such as \"ETHUSDT\", and SetBarTimeframe(tf) for the bars OnBarClose runs on; "
         "every entry order carries a stop on the losing side of the entry; size entries with "
         "RiskQty(entry, sl, riskPct) at a risk of at most 1 % of the balance per trade; a stop is "
         "at most 4.9 % from the entry.\n\n"
         "Constants: BID ASK LONG SHORT UP DOWN RANGE NONE SWEPT_HIGH SWEPT_LOW and the "
         "timeframes M1 M5 M15 H1 H4 D1 W1.\n\nBuilt-ins, with their arguments in order:\n" +
         builtins +
         "\nExample:\nstrategy \"RSI Dip\"\n\nOnInit():\n    Subscribe(\"BTCUSDT\")\n"
         "    SetBarTimeframe(M15)\n\nOnBarClose():\n    if Position().size != 0.0:\n"
         "        return\n    if RSI(H1, 14) < 30.0:\n        let entry = Price()\n"
         "        let sl = entry * 0.99\n"
         "        OpenManaged(LONG, entry, sl, RiskQty(entry, sl, 0.5))\n";
}

void BotAi::handle(const net::ServerRequest& req, std::int64_t account, Send send) {
  if (req.method != "POST") return send(error_reply(405, "method not allowed"));
  boost::system::error_code ec;
  const auto body = json::parse(req.body, ec);
  const auto* description =
      !ec && body.is_object() ? body.as_object().if_contains("description") : nullptr;
  if (!description || !description->is_string() || utf8_length(description->as_string()) < 10 ||
      utf8_length(description->as_string()) > 1500) {
    return send(error_reply(400, "bad_description"));
  }
  if (!options_) return send(error_reply(503, "ai_unavailable"));
  {
    std::lock_guard lock(accounts_->mutex);
    auto& use = accounts_->uses[account];
    const auto day = clock_.wall_ms() / 86'400'000;
    if (use.day != day) use = {use.busy, day, 0};
    if (use.busy) return send(error_reply(409, "busy"));
    if (use.count >= options_->daily_max) return send(error_reply(429, "daily_max"));
    use.busy = true;
    ++use.count;
  }
  std::string text(description->as_string());
  net::HttpRequest request;
  request.method = "POST";
  request.url = options_->url + "/chat/completions";
  request.headers = {{"Content-Type", "application/json"}};
  if (!options_->key.empty())
    request.headers.emplace_back("Authorization", "Bearer " + options_->key);
  request.body = json::serialize(json::object{
      {"model", options_->model},
      {"temperature", 0},
      {"messages", json::array{json::object{{"role", "system"}, {"content", system_prompt()}},
                               json::object{{"role", "user"}, {"content", text}}}}});
  request.timeout = options_->timeout;
  http_.request(std::move(request), [self = shared_from_this(), account, text = std::move(text),
                                     send = std::move(send)](auto got) {
    // Free before answering: the page may ask again as soon as it hears back.
    {
      std::lock_guard lock(self->accounts_->mutex);
      self->accounts_->uses[account].busy = false;
    }
    self->answer(text, std::move(got), send);
  });
}

void BotAi::answer(const std::string& description, net::NetResult<net::HttpResponse> got,
                   const Send& send) {
  const auto failed = [&](std::string message) {
    send(json_reply(200, json::object{{"status", "ERROR"}, {"message", std::move(message)}}));
  };
  if (!got) {
    if (got.kind() == net::Failure::timed_out) {
      return failed(fmt::format("The model server did not answer within {} s.",
                                options_->timeout.count() / 1000));
    }
    return failed("The model server could not be reached.");
  }
  if (got->status != 200) {
    return failed(fmt::format("The model server refused the request (HTTP {}).", got->status));
  }
  boost::system::error_code ec;
  const auto answer = json::parse(got->body, ec);
  const json::value* content = nullptr;
  if (!ec && answer.is_object()) {
    const auto* choices = answer.as_object().if_contains("choices");
    if (choices && choices->is_array() && !choices->as_array().empty() &&
        choices->as_array()[0].is_object()) {
      if (const auto* message = choices->as_array()[0].as_object().if_contains("message");
          message && message->is_object()) {
        content = message->as_object().if_contains("content");
      }
    }
  }
  if (!content || !content->is_string()) {
    return failed("The model server's answer is not a chat completion.");
  }
  const auto source = script_of(content->as_string());
  if (source.empty()) return failed("The model answered no script.");
  const auto compiled = compile_script(source);
  json::array problems;
  for (const auto& e : compiled.errors) {
    problems.push_back(
        json::string(e.line > 0 ? fmt::format("line {}: {}", e.line, e.message) : e.message));
  }
  for (const auto& v : compiled.violations) {
    problems.push_back(json::string(fmt::format("line {}: {}", v.line, v.goal)));
  }
  if (!compiled.errors.empty()) {
    return send(json_reply(200, json::object{{"status", "FAILED"},
                                             {"message", "The model's script does not compile."},
                                             {"problems", std::move(problems)}}));
  }
  if (!compiled.violations.empty()) {
    return send(json_reply(200, json::object{{"status", "REFUSED"},
                                             {"message",
                                              "The model's script breaks the checked properties "
                                              "(stop-loss, risk limits, stop-distance bound)."},
                                             {"problems", std::move(problems)}}));
  }
  send(json_reply(200, json::object{{"status", "CERTIFIED"},
                                    {"name", compiled.strategy_name},
                                    {"summary", description},
                                    {"source", source}}));
}

}  // namespace ht::service
