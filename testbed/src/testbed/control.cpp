#include "testbed/control.h"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <functional>

#include "testbed/binance/replies.h"

namespace ht::testbed {
namespace json = boost::json;

namespace {

using binance::Product;

// One operation's reading of its arguments; the first problem is the reply.
struct Op {
  const json::object& args;
  std::optional<std::string> problem;

  std::string text(const char* name, bool required = true) {
    const auto* v = args.if_contains(name);
    if (v && v->is_string()) return std::string(v->as_string());
    if (required && !problem) problem = fmt::format("`{}` must be a string", name);
    return {};
  }
  std::int64_t integer(const char* name, std::int64_t fallback) {
    const auto* v = args.if_contains(name);
    if (!v) return fallback;
    if (v->is_int64()) return v->as_int64();
    if (v->is_uint64()) return static_cast<std::int64_t>(v->as_uint64());
    if (!problem) problem = fmt::format("`{}` must be an integer", name);
    return fallback;
  }
  bool flag(const char* name) {
    const auto* v = args.if_contains(name);
    if (!v) return false;
    if (v->is_bool()) return v->as_bool();
    if (!problem) problem = fmt::format("`{}` must be true or false", name);
    return false;
  }
  // Amounts are decimal strings, never floats.
  Fixed decimal(const char* name, bool required = true) {
    const auto t = text(name, required);
    if (t.empty()) return 0;
    auto value = parse_fixed(t);
    if (!value && !problem) problem = fmt::format("`{}` is not a decimal", name);
    return value.value_or(0);
  }
  // `side` as one of two words: true for the first.
  bool side(const char* first, const char* second) {
    const auto s = text("side");
    if (s == first) return true;
    if (s != second && !problem)
      problem = fmt::format("`side` must be \"{}\" or \"{}\"", first, second);
    return false;
  }
  // "okx", "bybit" or "bitget" as `product`: that venue's synthetic markets, named by the
  // venue's instrument id (OKB-USDT-SWAP on OKX); none for a Binance product.
  std::optional<FeedVenue> venue_product() const {
    const auto* v = args.if_contains("product");
    if (!v || !v->is_string()) return std::nullopt;
    const auto& name = v->as_string();
    if (name == "okx") return FeedVenue::okx;
    if (name == "bybit") return FeedVenue::bybit;
    if (name == "bitget") return FeedVenue::bitget;
    return std::nullopt;
  }
  Product product() {
    const auto p = text("product");
    if (p == "futures") return Product::futures;
    if (p == "spot") return Product::spot;
    if (!problem) problem = "`product` must be \"futures\" or \"spot\"";
    return Product::futures;
  }
  // A JSON object argument as its text, or a string argument as it is.
  std::string body(const char* name) {
    const auto* v = args.if_contains(name);
    if (v && v->is_string()) return std::string(v->as_string());
    if (v && (v->is_object() || v->is_array())) return json::serialize(*v);
    if (!problem) problem = fmt::format("`{}` must be a string or a JSON object", name);
    return {};
  }
};

using Handler = std::function<json::value(Testbed&, Op&)>;

const std::map<std::string, Handler>& operations() {
  static const std::map<std::string, Handler> table = {
      {"endpoints",
       [](Testbed& t, Op&) -> json::value {
         json::object out;
         for (const auto& [name, origin] : t.endpoints()) out[name] = origin;
         return out;
       }},
      {"fault",
       [](Testbed& t, Op& op) -> json::value {
         static const std::map<std::string, Fault::Action> actions = {
             {"delay", Fault::Action::delay},
             {"hold", Fault::Action::hold},
             {"close", Fault::Action::close},
             {"reset", Fault::Action::reset},
             {"respond", Fault::Action::respond}};
         Fault f;
         f.scope = op.text("scope", false);
         f.method = op.text("method", false);
         f.path = op.text("path", false);
         const auto action = actions.find(op.text("action"));
         if (action == actions.end()) {
           if (!op.problem) op.problem = "`action` must be delay, hold, close, reset or respond";
           return nullptr;
         }
         f.action = action->second;
         f.commit = op.flag("commit");
         f.delay = std::chrono::milliseconds(op.integer("delay_ms", 0));
         f.status = static_cast<int>(op.integer("status", 503));
         if (op.args.contains("content_type")) f.content_type = op.text("content_type");
         if (op.args.contains("body")) f.body = op.body("body");
         f.times = static_cast<int>(op.integer("times", 1));
         f.after = static_cast<int>(op.integer("after", 0));
         if (!op.problem) t.faults().add(std::move(f));
         return nullptr;
       }},
      {"clear_faults",
       [](Testbed& t, Op&) -> json::value {
         t.faults().clear();
         return nullptr;
       }},
      {"release",
       [](Testbed& t, Op& op) -> json::value {
         const auto scope = op.text("scope", false);
         const auto path = op.text("path", false);
         return t.faults().release(scope, path);
       }},
      {"set_mark",
       [](Testbed& t, Op& op) -> json::value {
         const auto name = op.text("product", false);
         const bool other = name == "bybit" || name == "okx" || name == "bitget";
         const auto product = other ? Product::futures : op.product();
         const auto symbol = op.text("symbol");
         const auto price = op.decimal("price");
         if (op.problem) return nullptr;
         auto& market = name == "bybit"    ? t.bybit().market()
                        : name == "okx"    ? t.okx().market()
                        : name == "bitget" ? t.bitget().market()
                                           : t.binance().market(product);
         market.set_mark(symbol, price);
         return nullptr;
       }},
      {"bybit_add_account",
       [](Testbed& t, Op& op) -> json::value {
         bybit::AccountSetup a;
         a.api_key = op.text("api_key");
         a.secret = op.text("secret");
         a.wallet = op.decimal("wallet", false);
         if (!op.problem) t.bybit().add_account(a);
         return nullptr;
       }},
      {"okx_add_account",
       [](Testbed& t, Op& op) -> json::value {
         okx::AccountSetup a;
         a.api_key = op.text("api_key");
         a.secret = op.text("secret");
         a.passphrase = op.text("passphrase");
         a.wallet = op.decimal("wallet", false);
         a.demo = op.flag("demo");
         if (!op.problem) t.okx().add_account(a);
         return nullptr;
       }},
      {"bitget_add_account",
       [](Testbed& t, Op& op) -> json::value {
         bitget::AccountSetup a;
         a.api_key = op.text("api_key");
         a.secret = op.text("secret");
         a.passphrase = op.text("passphrase");
         a.wallet = op.decimal("wallet", false);
         if (!op.problem) t.bitget().add_account(a);
         return nullptr;
       }},
      {"okx_add_swap",
       [](Testbed& t, Op& op) -> json::value {
         okx::Swap s;
         s.inst_id = op.text("inst_id");
         s.base = op.text("base");
         s.ct_val = op.decimal("ct_val");
         s.lot_sz = op.decimal("lot_sz");
         s.tick_sz = op.decimal("tick_sz");
         s.min_sz = op.args.contains("min_sz") ? op.decimal("min_sz") : s.lot_sz;
         if (!op.problem && (s.ct_val <= 0 || s.lot_sz <= 0 || s.tick_sz <= 0)) {
           op.problem = "`ct_val`, `lot_sz` and `tick_sz` must be above zero";
         }
         if (!op.problem) t.okx().add_swap(s);
         return nullptr;
       }},
      {"add_account",
       [](Testbed& t, Op& op) -> json::value {
         binance::AccountSetup a;
         a.api_key = op.text("api_key");
         a.secret = op.text("secret");
         a.futures_wallet = op.decimal("futures_wallet", false);
         if (const auto* spot = op.args.if_contains("spot"); spot && spot->is_object()) {
           for (const auto& [asset, amount] : spot->as_object()) {
             auto value = amount.is_string() ? parse_fixed(std::string_view(amount.as_string()))
                                             : std::nullopt;
             if (!value) {
               op.problem = "`spot` amounts must be decimal strings";
               return nullptr;
             }
             a.spot[std::string(asset)] = *value;
           }
         }
         if (!op.problem) t.binance().add_account(a);
         return nullptr;
       }},
      {"add_symbol",
       [](Testbed& t, Op& op) -> json::value {
         const auto name = op.text("product", false);
         const bool other = name == "bybit" || name == "bitget";
         const auto product = other ? Product::futures : op.product();
         Instrument inst;
         inst.symbol = op.text("symbol");
         inst.base = op.text("base");
         inst.quote = op.text("quote", product == Product::spot);
         inst.tick = op.decimal("tick");
         inst.step = op.decimal("step");
         inst.min_qty = op.args.contains("min_qty") ? op.decimal("min_qty") : inst.step;
         if (!op.problem && (inst.tick <= 0 || inst.step <= 0)) {
           op.problem = "`tick` and `step` must be above zero";
         }
         if (op.problem) return nullptr;
         if (name == "bybit") {
           t.bybit().add_symbol(std::move(inst));
         } else if (name == "bitget") {
           t.bitget().add_symbol(std::move(inst));
         } else {
           t.binance().add_symbol(product, std::move(inst));
         }
         return nullptr;
       }},
      {"set_depth",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto symbol = op.text("symbol");
         auto body = op.body("body");
         if (!op.problem) t.binance().set_depth(product, symbol, std::move(body));
         return nullptr;
       }},
      {"set_funding",
       [](Testbed& t, Op& op) -> json::value {
         const auto symbol = op.text("symbol");
         const auto rate = op.decimal("rate");
         const auto next = op.integer("next_funding_ms", 0);
         if (!op.problem) t.binance().set_funding(symbol, rate, next);
         return nullptr;
       }},
      {"publish",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto stream = op.text("stream");
         const auto data = op.body("data");
         if (!op.problem) t.binance().streams(product).publish(stream, data);
         return nullptr;
       }},
      {"push",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto text = op.text("text");
         if (!op.problem) t.binance().streams(product).push(text);
         return nullptr;
       }},
      {"push_user",
       [](Testbed& t, Op& op) -> json::value {
         const auto key = op.text("api_key", false);
         const auto text = op.text("text");
         if (!op.problem) t.binance().push_user_frame(key, text);
         return nullptr;
       }},
      {"drop_depth",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto symbol = op.text("symbol");
         const auto frames = op.integer("frames", 1);
         if (!op.problem) {
           t.binance().streams(product).drop_depth(symbol, static_cast<int>(frames));
         }
         return nullptr;
       }},
      {"close_ws",
       [](Testbed& t, Op& op) -> json::value {
         const auto kind = op.text("kind");
         const auto code = static_cast<std::uint16_t>(op.integer("code", 1000));
         if (kind == "user") {
           t.binance().close_user_sockets(code);
         } else if (kind == "market") {
           const auto product = op.product();
           if (!op.problem) t.binance().streams(product).close_all(code);
         } else if (!op.problem) {
           op.problem = "`kind` must be \"market\" or \"user\"";
         }
         return nullptr;
       }},
      {"reset_ws",
       [](Testbed& t, Op& op) -> json::value {
         const auto kind = op.text("kind");
         if (kind == "user") {
           t.binance().reset_user_sockets();
         } else if (kind == "market") {
           const auto product = op.product();
           if (!op.problem) t.binance().streams(product).reset_all();
         } else if (!op.problem) {
           op.problem = "`kind` must be \"market\" or \"user\"";
         }
         return nullptr;
       }},
      {"public_ws",
       [](Testbed& t, Op& op) -> json::value {
         // One control of the public socket of "okx", "bybit" or "bitget": "silent" and
         // "speak", "drop" (closes every socket), "refuse" (upgrades refused for `ms`), "push"
         // (`text` to every socket) and "replay" (the recorded frames of `instrument`, at
         // `pace` "step" or "recorded").
         static const std::map<std::string, FeedVenue> venues = {
             {"okx", FeedVenue::okx}, {"bybit", FeedVenue::bybit}, {"bitget", FeedVenue::bitget}};
         const auto venue = venues.find(op.text("venue"));
         const auto action = op.text("action");
         if (op.problem) return nullptr;
         if (venue == venues.end()) {
           op.problem = "`venue` must be \"okx\", \"bybit\" or \"bitget\"";
           return nullptr;
         }
         auto& feed = t.public_feed(venue->second);
         if (action == "silent" || action == "speak") {
           feed.set_silent(action == "silent");
         } else if (action == "drop") {
           feed.drop_all();
         } else if (action == "refuse") {
           const auto ms = op.integer("ms", 0);
           if (!op.problem) feed.refuse_for(std::chrono::milliseconds(ms));
         } else if (action == "push") {
           const auto text = op.text("text");
           if (!op.problem) feed.push(text);
         } else if (action == "replay") {
           const auto instrument = op.text("instrument");
           const auto pace = op.text("pace", false);
           if (!op.problem) {
             auto replayed =
                 t.replay_public(venue->second, instrument,
                                 pace == "recorded" ? ReplayPace::recorded : ReplayPace::step);
             if (!replayed) op.problem = replayed.error();
           }
         } else {
           op.problem =
               "`action` must be \"silent\", \"speak\", \"drop\", \"refuse\", \"push\" or "
               "\"replay\"";
         }
         return nullptr;
       }},
      {"book",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto symbol = op.text("symbol");
         if (op.problem) return nullptr;
         auto book = t.binance().synthetic(product).book(symbol);
         if (!book) op.problem = fmt::format("`{}` has no synthetic market", symbol);
         return book ? json::value(std::move(*book)) : json::value(nullptr);
       }},
      // What rests at the futures venue for a symbol, in every account: the open orders and the
      // open conditional orders as GET /fapi/v1/openOrders and /fapi/v1/openAlgoOrders list them.
      // A test's oracle of what the terminal left resting.
      {"open_orders",
       [](Testbed& t, Op& op) -> json::value {
         const auto symbol = op.text("symbol");
         if (op.problem) return nullptr;
         auto& market = t.binance().market(Product::futures);
         const auto inst = market.instrument(symbol);
         if (!inst) {
           op.problem = fmt::format("`{}` is no futures symbol", symbol);
           return nullptr;
         }
         json::array orders;
         json::array algo;
         for (const auto& account : t.binance().accounts()) {
           for (const auto& o : market.open_orders(account, symbol)) {
             orders.push_back(binance::futures_order(o, *inst));
           }
           for (const auto& c : market.open_conditionals(account, symbol)) {
             algo.push_back(binance::algo_order(c, *inst));
           }
         }
         return json::object{{"orders", std::move(orders)}, {"algo", std::move(algo)}};
       }},
      {"move_market",
       [](Testbed& t, Op& op) -> json::value {
         const auto venue = op.venue_product();
         const auto product = venue ? Product::futures : op.product();
         const auto symbol = op.text("symbol");
         const auto price = op.decimal("price");
         const auto steered = [&] {
           return venue ? t.public_feed(*venue).steer(symbol, price)
                        : t.binance().synthetic(product).steer(symbol, price);
         };
         if (!op.problem && !steered()) {
           op.problem =
               fmt::format("`{}` has no synthetic market, or the price is not above zero", symbol);
         }
         return nullptr;
       }},
      {"park_wall",
       [](Testbed& t, Op& op) -> json::value {
         // `qty` in base units on every venue (OKX's book shows it in contracts).
         const auto venue = op.venue_product();
         const auto product = venue ? Product::futures : op.product();
         const auto symbol = op.text("symbol");
         const auto bid = op.side("bid", "ask");
         const auto price = op.decimal("price");
         const auto qty = op.decimal("qty");
         if (op.problem) return nullptr;
         op.problem = venue ? t.public_feed(*venue).park_wall(symbol, bid, price, qty)
                            : t.binance().synthetic(product).park_wall(symbol, bid, price, qty);
         return nullptr;
       }},
      {"pull_wall",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto symbol = op.text("symbol");
         const auto bid = op.side("bid", "ask");
         const auto price = op.decimal("price");
         if (op.problem) return nullptr;
         op.problem = t.binance().synthetic(product).pull_wall(symbol, bid, price);
         return nullptr;
       }},
      {"start_run",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto symbol = op.text("symbol");
         const auto buys = op.side("buy", "sell");
         const auto qty = op.decimal("qty");
         const auto every_ms = op.integer("every_ms", 1000);
         if (op.problem) return nullptr;
         op.problem = t.binance().synthetic(product).start_run(symbol, buys, qty, every_ms);
         return nullptr;
       }},
      {"stop_run",
       [](Testbed& t, Op& op) -> json::value {
         const auto product = op.product();
         const auto symbol = op.text("symbol");
         if (!op.problem && !t.binance().synthetic(product).stop_run(symbol)) {
           op.problem = fmt::format("`{}` has no synthetic market", symbol);
         }
         return nullptr;
       }},
      {"expire_listen_key",
       [](Testbed& t, Op& op) -> json::value {
         const auto key = op.text("api_key", false);
         if (!op.problem) t.binance().expire_listen_keys(key);
         return nullptr;
       }},
  };
  return table;
}

std::string reply_error(std::string message) {
  return json::serialize(json::object{{"error", std::move(message)}});
}

}  // namespace

std::string apply_control(Testbed& testbed, std::string_view request) {
  boost::system::error_code ec;
  const auto doc = json::parse(request, ec);
  if (ec || !doc.is_object()) return reply_error("the request must be one JSON object");
  const auto& args = doc.as_object();
  const auto* name = args.if_contains("op");
  if (!name || !name->is_string()) return reply_error("`op` must name an operation");
  const auto& table = operations();
  const auto it = table.find(std::string(name->as_string()));
  if (it == table.end()) {
    return reply_error(fmt::format("unknown operation `{}`", std::string_view(name->as_string())));
  }
  Op op{args, std::nullopt};
  auto result = it->second(testbed, op);
  if (op.problem) return reply_error(*op.problem);
  return json::serialize(json::object{{"ok", std::move(result)}});
}

ControlServer::ControlServer(boost::asio::io_context& io, Testbed& testbed)
    : server_(std::make_unique<net::LoopbackServer>(
          io, net::LoopbackServerOptions{},
          [&testbed](net::ServerRequest request, net::Responder reply) {
            if (request.path != "/control" || request.method != "POST") {
              reply.send({404, "text/plain", {}, "POST /control"});
              return;
            }
            auto body = apply_control(testbed, request.body);
            const int status = body.starts_with(R"({"ok")") ? 200 : 400;
            reply.send({status, "application/json", {}, std::move(body)});
          })) {}

Status ControlServer::start() { return server_->start(); }
void ControlServer::stop() { server_->stop(); }
std::string ControlServer::origin() const { return server_->origin(); }

}  // namespace ht::testbed
