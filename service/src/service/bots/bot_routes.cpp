/*
 * Serves an account's bot scripts and their runs: saving, compiling and paper-testing scripts,
 * then creating, starting, stopping and reading runs. handle() routes by path and method and
 * passes everything under "/bot-instances" to instances(). A client works in order: save a script,
 * compile it until its row says CERTIFIED, create a run, start it; a LIVE start also needs a
 * passed paper test and a confirmation. The verdict is kept on the script's row, while declared
 * parameters are compiled from the source whenever they are needed. Script saves hold `saving_`
 * from the quota check to the write.
 */
#include "service/bots/bot_routes.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>

#include "net/clock.h"
#include "service/bots/bot_compile.h"
#include "service/bots/bot_engine.h"
#include "service/bots/bot_store.h"
#include "service/bots/bot_validation.h"
#include "service/http/iso_time.h"
#include "service/http/json_reply.h"
#include "service/http/streamed_list.h"
#include "service/http/text_rules.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

// Counted in characters through utf8_length(), not in bytes. The refusal texts spell out 60
// themselves, so they have to change together with this.
constexpr std::size_t kMaxName = 60;

// Starter scripts of our own, offered by "/bots/templates"; each compiles CERTIFIED.
struct Template {
  const char* id;
  const char* name;
  const char* source;
};

// The text between the raw-string marks is sent to the client as it stands, line breaks and
// indentation included. In the second script the two early returns keep it from placing an entry
// while a position or an order is open, and with the default STOP_PCT of 1.0 an entry at 100 puts
// the stop at 99.
constexpr Template kTemplates[] = {
    {"heartbeat", "Heartbeat: log the price every minute",
     R"hs(strategy "Heartbeat"

OnInit():
    Subscribe("BTCUSDT")
    SetTimer(60.0)

OnTimer():
    Log("price", Price())
)hs"},
    {"rsi-dip", "RSI dip with a managed entry",
     R"hs(strategy "RSI Dip"

params:
    RISK_PCT = 0.5
        label = "Risk per trade, % of balance"
        min = 0.1
        max = 1.0
        step = 0.05
    STOP_PCT = 1.0
        label = "Stop, % from entry"
        min = 0.12
        max = 4.9
        step = 0.05

OnInit():
    Subscribe("BTCUSDT")
    SetBarTimeframe(M15)

OnBarClose():
    if Position().size != 0.0:
        return
    if PendingCount() > 0:
        return
    if RSI(H1, 14) < 30.0:
        let entry = Price()
        let sl = entry * (1.0 - STOP_PCT / 100.0)
        OpenManaged(LONG, entry, sl, RiskQty(entry, sl, RISK_PCT))
)hs"},
};

// Draws 16 random bytes and writes each as two lower-case hex digits, high half first, so 0xa7
// becomes "a7" and an id has 32 characters. Nothing comes back when the random source fails; the
// callers then answer 500 instead of storing a row under a predictable id.
std::optional<std::string> new_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const auto b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

// Whether the source calls one of the order-book built-ins. It scans the text and does not parse
// it, so it also answers for a script that does not compile. A name counts when it stands as a
// whole word followed by '(' with spaces or tabs allowed between: "FindWall (" counts,
// "MyFindWall(" and "FindWallX(" do not.
bool reads_book(std::string_view source) {
  static constexpr std::string_view kBook[] = {"GetTierDensity", "DensityAt", "FindWall",
                                               "BookImbalance", "Liquidations"};
  const auto word_char = [](char c) {
    // The cast matters because isalnum() is undefined for negative values, which bytes of UTF-8
    // text can be where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (const auto name : kBook) {
    // A hit that fails the tests does not end the search: it goes on one character later, so a
    // real call further down is still found.
    for (auto at = source.find(name); at != std::string_view::npos;
         at = source.find(name, at + 1)) {
      if (at > 0 && word_char(source[at - 1])) continue;
      auto end = at + name.size();
      while (end < source.size() && (source[end] == ' ' || source[end] == '\t')) ++end;
      if (end < source.size() && source[end] == '(') return true;
    }
  }
  return false;
}

// Stored JSON text as a value, or null when it cannot be parsed, so one bad record does not fail a
// whole reply. A stored "null" looks the same as bad text, and callers that need an object check
// for one afterwards.
json::value parse_or_null(const std::string& text) {
  boost::system::error_code ec;
  auto value = json::parse(text, ec);
  return ec ? json::value(nullptr) : value;
}

// The builder state and the report are kept as text and parsed here, so the client gets nested
// JSON and not a quoted string. bookRequired is not stored: it is worked out from the source on
// every read and so follows each edit.
json::object script_json(const BotScriptRow& row) {
  return {{"id", row.id},
          {"name", row.name},
          {"source", row.source},
          {"builderJson", parse_or_null(row.builder_json)},
          {"version", row.version},
          {"astHash", row.ast_hash ? json::value(*row.ast_hash) : json::value(nullptr)},
          {"status", row.status},
          {"report", parse_or_null(row.report_json)},
          {"createdAt", iso_time(row.created_ms)},
          {"updatedAt", iso_time(row.updated_ms)},
          {"bookRequired", reads_book(row.source)}};
}

// The report as the terminal reads it: compile errors, else verifier findings, else null.
json::value report_json(const CompiledScript& compiled) {
  if (!compiled.errors.empty()) {
    json::array out;
    for (const auto& e : compiled.errors) {
      out.push_back(
          json::object{{"code", e.code}, {"message", e.message}, {"line", e.line}, {"col", e.col}});
    }
    return out;
  }
  if (!compiled.violations.empty()) {
    json::array out;
    for (const auto& v : compiled.violations) {
      out.push_back(json::object{{"code", v.code},
                                 {"goal", v.goal},
                                 {"line", v.line},
                                 {"col", v.col},
                                 {"scenario", v.scenario}});
    }
    return out;
  }
  return nullptr;
}

json::value optional_json(const std::optional<std::string>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

json::value optional_json(const std::optional<double>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

// The members of a script body; a member of the wrong type is refused with its name.
struct ScriptBody {
  // A member missing from the body stays unset here. A create then fills in its defaults, and an
  // update counts the stored value as kept. The patch is to be used only when `error` is empty, as
  // reading stops at the first problem and leaves the rest unread.
  BotScriptPatch patch;
  std::optional<std::string> error;
};

ScriptBody read_body(std::string_view text) {
  ScriptBody out;
  boost::system::error_code ec;
  const auto body = json::parse(text, ec);
  if (ec || !body.is_object()) {
    out.error = "body must be a JSON object";
    return out;
  }
  const auto& o = body.as_object();
  if (const auto* name = o.if_contains("name")) {
    // A null name is refused like any other wrong type, whereas a null source, below, counts as
    // absent.
    if (!name->is_string() || name->as_string().empty() ||
        utf8_length(name->as_string()) > kMaxName) {
      out.error = "name must be a text of 1 to 60 characters";
      return out;
    }
    out.patch.name = std::string(name->as_string());
  }
  if (const auto* source = o.if_contains("source"); source && !source->is_null()) {
    // The source is measured in bytes, unlike the name, because its size counts against the
    // account's byte quota.
    if (!source->is_string() || source->as_string().size() > kMaxScriptBytes) {
      out.error = "source must be a text of at most 256 KiB";
      return out;
    }
    out.patch.source = std::string(source->as_string());
  }
  if (const auto* builder = o.if_contains("builderJson")) {
    // Any JSON value is accepted and kept as text. An explicit null is kept as "null", which lets
    // a client clear the builder state, while leaving the member out does not touch it.
    out.patch.builder_json = json::serialize(*builder);
  }
  return out;
}

json::value optional_time(const std::optional<std::int64_t>& ms) {
  return ms ? json::value(iso_time(*ms)) : json::value(nullptr);
}

// haltState is an array in every reply and stays empty unless a reason is passed, which the list
// route does; the replies to create, start and stop leave it out.
json::object instance_json(const BotInstanceRow& row,
                           const std::optional<std::string>& data_halt = std::nullopt) {
  json::array halts;
  if (data_halt) halts.push_back(json::object{{"kind", "data"}, {"reason", *data_halt}});
  return {{"id", row.id},
          {"scriptId", row.script_id},
          {"symbol", row.symbol},
          {"mode", row.mode},
          {"keyId", optional_json(row.key_id)},
          {"params", parse_or_null(row.params_json)},
          {"state", row.state},
          {"stateMsg", optional_json(row.state_msg)},
          {"startedAt", optional_time(row.started_ms)},
          {"stoppedAt", optional_time(row.stopped_ms)},
          {"haltState", std::move(halts)},
          {"scriptVersion", nullptr}};
}

// A kept trade record as the trade list shows it; the record's times are milliseconds.
json::object trade_json(const BotInstanceRow& run, const json::object& t) {
  // The record must hold every member read here, as at() throws on a missing one. The numeric id
  // goes out as text, 7 as "7", which is the form the chart path of a trade is matched against. An
  // open trade shows null for pnlR, having no final result yet.
  const bool closed = t.at("status") == "CLOSED";
  return {{"id", json::serialize(t.at("id"))},
          {"symbol", run.symbol},
          {"side", t.at("side")},
          {"entry", t.at("entry")},
          {"exit", t.at("exit")},
          {"qty", t.at("qty")},
          {"sl", t.at("sl")},
          {"pnlR", closed ? t.at("pnlR") : json::value(nullptr)},
          {"status", t.at("status")},
          {"openTs", iso_time(t.at("openTs").to_number<std::int64_t>())}};
}

// The "limit" member of a query: `fallback` when absent, nothing when it is not 1 to 500.
std::optional<long long> query_limit(std::string_view query, long long fallback) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // The first "limit=" member decides, and a bad one is an error, not a reason to fall back:
    // "limit=", "limit=0", "limit=20x" and "limit=501" all give nothing. Other members are
    // skipped.
    if (!piece.starts_with("limit=")) continue;
    const auto text = piece.substr(6);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > 500) {
      return std::nullopt;
    }
    return value;
  }
  return fallback;
}

// Two to twenty ASCII capitals and digits: "BTCUSDT" passes, "btcusdt" and "BTC-USDT" do not.
// Comparing ranges keeps the test independent of the locale.
bool bot_symbol(std::string_view s) {
  return s.size() >= 2 && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// The overrides a run may carry: declared parameters only, each a finite number inside its
// declared range, so a run can never widen what the verifier certified.
std::optional<std::string> check_overrides(const json::object& params,
                                           const std::vector<ScriptParam>& declared) {
  // Returns the text of the first problem, or nothing when all overrides hold; an empty object
  // passes.
  for (const auto& [key, value] : params) {
    const auto it = std::find_if(declared.begin(), declared.end(),
                                 [&](const ScriptParam& p) { return p.name == key; });
    if (it == declared.end()) return fmt::format("unknown parameter {}", std::string_view(key));
    boost::system::error_code ec;
    // Whole numbers convert as well, so 1 is as good as 1.0, but a number sent as text, such as
    // "0.5", is refused.
    const double number = value.to_number<double>(ec);
    if (ec || !std::isfinite(number)) {
      return fmt::format("{} must be a number", std::string_view(key));
    }
    // Both ends belong to the range: with a range of 0.1 to 1.0, an override of 1.0 passes and 1.5
    // does not. A bound that the script leaves out is not checked and reads "any" in the message.
    if ((it->min && number < *it->min) || (it->max && number > *it->max)) {
      return fmt::format("{} must be from {} to {}", std::string_view(key),
                         it->min ? fmt::format("{}", *it->min) : "any",
                         it->max ? fmt::format("{}", *it->max) : "any");
    }
  }
  return std::nullopt;
}

}  // namespace

// This also accepts the paths that BotResults::owns() claims, such as "/bot-instances/stats", and
// instances() would take "stats" for a run's id. A dispatcher therefore has to ask BotResults
// first.
bool BotRoutes::owns(std::string_view path) {
  return path == "/bots" || path.starts_with("/bots/") || path == "/bot-instances" ||
         path.starts_with("/bot-instances/");
}

// The refusal for a save of `bytes`, or nothing when it fits. An empty `replaced` means a new
// script, and only then does the count limit apply, since an update adds no script. The byte limit
// itself may be reached: with 900 bytes kept and a limit of 1000, 100 more pass and 101 do not.
// The caller must hold `saving_`, or the answer may be outdated by the time it writes.
std::optional<ServerResponse> BotRoutes::over_cap(std::int64_t account, std::string_view replaced,
                                                  std::size_t bytes) {
  const auto kept = store_.usage(account, replaced);
  if (replaced.empty() && kept.scripts >= caps_.bot_scripts) {
    return error_reply(413, fmt::format("an account keeps at most {} scripts", caps_.bot_scripts));
  }
  if (kept.bytes + bytes > caps_.bot_script_bytes) {
    return error_reply(413,
                       fmt::format("the account's scripts would take {} bytes, past its limit of "
                                   "{} bytes",
                                   kept.bytes + bytes, caps_.bot_script_bytes));
  }
  return std::nullopt;
}

ServerResponse BotRoutes::handle(const ServerRequest& req, std::string_view path,
                                 std::int64_t account) {
  const auto& method = req.method;
  if (path.starts_with("/bot-instances")) return instances(req, path, account);
  if (path == "/bots/templates") {
    if (method != "GET") return error_reply(405, "method not allowed");
    json::array list;
    for (const auto& t : kTemplates) {
      list.push_back(json::object{{"id", t.id}, {"name", t.name}, {"source", t.source}});
    }
    return json_reply(200, list);
  }
  if (path == "/bots") {
    if (method == "GET") {
      // The list is produced in batches bounded by kListBatchBytes, so a large collection of
      // scripts is not held in memory at once. The read position `after` lives inside the lambda,
      // which is mutable for that reason, and `this` has to outlive the stream.
      auto batch = [this, account,
                    after = BotStore::ScriptsRead{}]() mutable -> Result<std::vector<std::string>> {
        auto rows = store_.scripts_after(account, after, kListBatchBytes);
        if (!rows) return fail(rows.error());
        std::vector<std::string> records;
        for (const auto& row : *rows)
          records.push_back(json::serialize(script_record(account, row)));
        return records;
      };
      return streamed_list("[", std::move(batch), "]");
    }
    if (method != "POST") return error_reply(405, "method not allowed");
    auto body = read_body(req.body);
    if (body.error) return error_reply(400, *body.error);
    // A create needs a name, while the update below may leave it out.
    if (!body.patch.name) return error_reply(400, "name must be a text of 1 to 60 characters");
    auto id = new_id();
    if (!id) return error_reply(500, "could not draw an id");
    BotScriptRow row;
    row.id = std::move(*id);
    row.name = *body.patch.name;
    row.source = body.patch.source.value_or("");
    // The default is the JSON text "null", not an empty string, so that it parses back to null.
    row.builder_json = body.patch.builder_json.value_or("null");
    row.created_ms = row.updated_ms = clock_.wall_ms();
    // Held until the reply is made. Without it two saves could each see the same free room, both
    // pass over_cap() and together exceed the limit.
    std::lock_guard saving(saving_);
    if (auto refused = over_cap(account, {}, row.source.size() + row.builder_json.size())) {
      return std::move(*refused);
    }
    auto created = store_.create(account, std::move(row));
    if (!created) return error_reply(500, created.error());
    return json_reply(200, script_record(account, *created));
  }

  // "/bots/{id}" and "/bots/{id}/{action}"
  auto rest = path.substr(6);
  // owns() leaves only paths beginning with "/bots/" at this point, so dropping six characters is
  // within range. The first slash alone splits: "/bots/ab/validation/start-wait" gives id "ab" and
  // action "validation/start-wait", and "/bots/ab/" has an empty action just like "/bots/ab".
  const auto slash = rest.find('/');
  const std::string id(rest.substr(0, slash));
  const std::string_view action =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  auto row = store_.script(account, id);
  if (!row) return error_reply(404, "script not found");

  if (action.empty()) {
    if (method == "GET") return json_reply(200, script_record(account, *row));
    if (method == "DELETE") {
      store_.remove(account, id);
      return json_reply(200, json::object{{"ok", true}});
    }
    if (method != "PUT") return error_reply(405, "method not allowed");
    auto body = read_body(req.body);
    if (body.error) return error_reply(400, *body.error);
    std::lock_guard saving(saving_);
    // The quota counts the script as it will be after the update, so a part that is not sent
    // counts at its stored size. Renaming a script with 3000 bytes of source and 200 of builder
    // state is still checked as 3200.
    const auto bytes = body.patch.source.value_or(row->source).size() +
                       body.patch.builder_json.value_or(row->builder_json).size();
    if (auto refused = over_cap(account, id, bytes)) return std::move(*refused);
    auto updated = store_.update(account, id, body.patch, clock_.wall_ms());
    // Two different failures: an error means the store could not write, an empty result that the
    // script was no longer there to update. The compile action below tells them apart in the same
    // way.
    if (!updated) return error_reply(500, updated.error());
    if (!*updated) return error_reply(404, "script not found");
    return json_reply(200, script_record(account, **updated));
  }
  if (action == "compile" && method == "POST") {
    const auto compiled = compile_script(row->source);
    const auto report = report_json(compiled);
    // The version read together with the source goes along, so the verdict is tied to the text
    // that was compiled. The hash is passed only when the source parsed. The reply is built from
    // the saved row and so shows what the store now holds.
    auto saved = store_.set_verdict(
        account, id, row->version, compiled.status(), json::serialize(report),
        compiled.parsed() ? std::optional<std::string>(compiled.ast_hash) : std::nullopt,
        clock_.wall_ms());
    if (!saved) return error_reply(500, saved.error());
    if (!*saved) return error_reply(404, "script not found");
    return json_reply(200, json::object{{"status", (*saved)->status},
                                        {"report", parse_or_null((*saved)->report_json)}});
  }
  if (action == "validation/start-wait" && method == "POST") {
    return start_validation(req, account, *row);
  }
  if (action == "validation-status" && method == "GET") {
    return json_reply(200, validations_.status(account, *row));
  }
  if (action == "report" && method == "GET") {
    return json_reply(
        200, json::object{{"status", row->status}, {"report", parse_or_null(row->report_json)}});
  }
  if (action == "params" && method == "GET") {
    // Only a certified script's declared parameters can be tuned for a run.
    if (row->status != "CERTIFIED") return json_reply(200, json::object{{"params", nullptr}});
    json::array params;
    // Parameters are not kept on the row; they come from compiling the stored source again, as
    // they do for create_instance() and start_live(), so all three see the same declarations.
    for (const auto& p : compile_script(row->source).params) {
      params.push_back(json::object{{"name", p.name},
                                    {"default", p.default_value},
                                    {"label", optional_json(p.label)},
                                    {"min", optional_json(p.min)},
                                    {"max", optional_json(p.max)},
                                    {"step", optional_json(p.step)},
                                    {"description", optional_json(p.description)},
                                    {"group", optional_json(p.group)}});
    }
    return json_reply(200, json::object{{"params", params}});
  }
  return error_reply(404, "not found");
}

json::object BotRoutes::script_record(std::int64_t account, const BotScriptRow& row) {
  // The plain row plus what describe() adds on its paper test. start_live() reads validationReport
  // out of this record, so the member has to be there even when it is null.
  auto record = script_json(row);
  validations_.describe(account, row, record);
  return record;
}

// The 7-day paper test: a PAPER run of the script with its defaults on the symbol, started now.
ServerResponse BotRoutes::start_validation(const ServerRequest& req, std::int64_t account,
                                           const BotScriptRow& script) {
  // A symbol and nothing else: a body of more is not one of ours.
  if (req.body.size() > 1024) return error_reply(413, "body too large");
  boost::system::error_code ec;
  const auto body = json::parse(req.body, ec);
  // A parse error, a body that is no object and a missing member all end as a null pointer, which
  // leaves one check and one message for them.
  const auto* symbol = !ec && body.is_object() ? body.as_object().if_contains("symbol") : nullptr;
  if (!symbol || !symbol->is_string() || !bot_symbol(symbol->as_string())) {
    return error_reply(400, "symbol must look like BTCUSDT");
  }
  // Asked before anything is stored, so a refused test leaves no run behind.
  if (const auto why = validations_.refusal(account, script)) return error_reply(409, *why);
  auto id = new_id();
  if (!id) return error_reply(500, "could not draw an id");
  BotInstanceRow row;
  row.id = std::move(*id);
  row.script_id = script.id;
  row.symbol = std::string(symbol->as_string());
  row.mode = "PAPER";
  row.created_ms = clock_.wall_ms();
  auto created = store_.create_instance(account, std::move(row));
  if (!created) return error_reply(500, created.error());
  // The order matters: the engine starts the row the store has created, and begin() comes last, so
  // a test is recorded only for a run that did start.
  auto started = engine_.start(account, *created, script);
  if (!started) return error_reply(409, started.error());
  auto begun = validations_.begin(account, script, created->symbol, created->id);
  if (!begun) return error_reply(500, begun.error());
  return json_reply(200, *begun);
}

// A LIVE start goes through only for a script whose 7-day paper test passed, with the run's key
// still kept, and with the trader's confirmation naming that key's account and the run's risk per
// trade (its RISK_PCT, or null for a script without one) as the run will trade them.
ServerResponse BotRoutes::start_live(const ServerRequest& req, std::int64_t account,
                                     const BotInstanceRow& row, const BotScriptRow& script) {
  // create_instance() checked this too, but the script may have been edited or compiled again
  // since the run was created.
  if (script.status != "CERTIFIED") {
    return error_reply(409, "only a CERTIFIED script can run: compile it first");
  }
  if (script_record(account, script).at("validationReport").is_null()) {
    return error_reply(409, "a LIVE run needs the script's 7-day paper test passed first");
  }
  // No label comes out when the run has no key, when no label lookup is set, or when the lookup
  // finds nothing; each case stops the start here.
  const auto label = row.key_id && key_label_ ? key_label_(account, *row.key_id) : std::nullopt;
  if (!label) return error_reply(409, "the run's key is no longer kept on the service");
  // The declared default comes first and the run's own override replaces it: a default of 0.5 with
  // an override of 0.8 means 0.8 has to be confirmed. Without a declared RISK_PCT the value stays
  // empty and an override is not looked at.
  std::optional<double> risk;
  for (const auto& p : compile_script(script.source).params) {
    if (p.name == "RISK_PCT") risk = p.default_value;
  }
  const auto overrides = parse_or_null(row.params_json);
  if (const auto* o = overrides.if_object(); o && risk) {
    if (const auto* v = o->if_contains("RISK_PCT"); v && v->is_number()) {
      risk = v->to_number<double>();
    }
  }
  boost::system::error_code ec;
  const auto body = json::parse(req.body, ec);
  const auto* confirm = !ec && body.is_object() ? body.as_object().if_contains("confirm") : nullptr;
  // A missing confirmation answers 428 and one that names something else answers 409 further down,
  // so a client can tell whether to ask the trader or to correct what was sent.
  if (!confirm || !confirm->is_object()) {
    return error_reply(428,
                       "a LIVE start needs the trader's confirmation of the account and the risk "
                       "per trade");
  }
  const auto* named = confirm->as_object().if_contains("account");
  const auto* pct = confirm->as_object().if_contains("riskPct");
  const bool account_named = named && named->is_string() && named->as_string() == *label;
  // The tolerance absorbs floating-point noise and no real difference: against 0.8, 0.81 fails. A
  // script without RISK_PCT needs an explicit null, and leaving riskPct out is refused in both
  // cases.
  const bool risk_named =
      pct && (risk ? pct->is_number() && std::fabs(pct->to_number<double>() - *risk) < 1e-9
                   : pct->is_null());
  if (!account_named || !risk_named) {
    return error_reply(409,
                       fmt::format("the confirmation must name the account \"{}\" and the risk per "
                                   "trade {}",
                                   *label, risk ? fmt::format("{}%", *risk) : "of the script"));
  }
  auto started = engine_.start(account, row, script);
  if (!started) return error_reply(409, started.error());
  return json_reply(200, instance_json(*started));
}

ServerResponse BotRoutes::create_instance(const ServerRequest& req, std::int64_t account) {
  boost::system::error_code ec;
  const auto parsed = json::parse(req.body, ec);
  if (ec || !parsed.is_object()) return error_reply(400, "body must be a JSON object");
  const auto& body = parsed.as_object();
  // Gives nothing both for an absent member and for one of the wrong type. That is enough for
  // required members; keyId is optional and needs the extra check below to tell the two apart.
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto* v = body.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  };
  const auto script_id = text("scriptId");
  if (!script_id) return error_reply(400, "scriptId must be a text");
  const auto script = store_.script(account, *script_id);
  if (!script) return error_reply(404, "script not found");
  if (script->status != "CERTIFIED") {
    return error_reply(409, "only a CERTIFIED script can run: compile it first");
  }
  const auto symbol = text("symbol");
  if (!symbol || !bot_symbol(*symbol)) return error_reply(400, "symbol must look like BTCUSDT");
  const auto mode = text("mode");
  // An absent mode compares unequal to both texts, so it is refused here as well and `mode` holds
  // a value from here on.
  if (mode != "PAPER" && mode != "LIVE") return error_reply(400, "mode must be PAPER or LIVE");
  const auto key_id = text("keyId");
  if (const auto* k = body.if_contains("keyId"); k && !k->is_null() && !key_id) {
    return error_reply(400, "keyId must be a text");
  }
  if (mode == "LIVE" && !key_id) return error_reply(400, "a LIVE run needs a key");
  json::object params;
  if (const auto* p = body.if_contains("params"); p && !p->is_null()) {
    if (!p->is_object()) return error_reply(400, "params must be an object of numbers");
    params = p->as_object();
  }
  // Overrides are checked against the declarations before the row exists, so a run is not stored
  // with an undeclared or out-of-range value.
  if (auto problem = check_overrides(params, compile_script(script->source).params)) {
    return error_reply(400, *problem);
  }
  auto id = new_id();
  if (!id) return error_reply(500, "could not draw an id");
  BotInstanceRow row;
  row.id = std::move(*id);
  row.script_id = *script_id;
  row.symbol = *symbol;
  row.mode = *mode;
  // A key sent along with a PAPER run is dropped and not stored with it.
  if (mode == "LIVE") row.key_id = key_id;
  row.params_json = json::serialize(params);
  row.created_ms = clock_.wall_ms();
  auto created = store_.create_instance(account, std::move(row));
  if (!created) return error_reply(500, created.error());
  return json_reply(200, instance_json(*created));
}

ServerResponse BotRoutes::instances(const ServerRequest& req, std::string_view path,
                                    std::int64_t account) {
  const auto& method = req.method;
  if (path == "/bot-instances") {
    if (method == "POST") return create_instance(req, account);
    if (method != "GET") return error_reply(405, "method not allowed");
    json::array list;
    for (const auto& row : store_.instances(account)) {
      list.push_back(instance_json(row, engine_.data_halt(row.id)));
    }
    return json_reply(200, list);
  }
  // Split in the same way as a script path: "/bot-instances/ab/stop" gives id "ab" and action
  // "stop".
  auto rest = path.substr(std::string_view("/bot-instances/").size());
  const auto slash = rest.find('/');
  const std::string id(rest.substr(0, slash));
  const std::string_view action =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  const auto row = store_.instance(account, id);
  if (!row) return error_reply(404, "instance not found");
  if (action == "start" && method == "POST") {
    const auto script = store_.script(account, row->script_id);
    if (!script) return error_reply(404, "script not found");
    if (row->mode == "LIVE") return start_live(req, account, *row, *script);
    auto started = engine_.start(account, *row, *script);
    if (!started) return error_reply(409, started.error());
    return json_reply(200, instance_json(*started));
  }
  if (action == "stop" && method == "POST") {
    // Checked before the engine is touched, so a run that serves as a paper test goes on
    // undisturbed.
    if (validations_.holds(account, row->id)) {
      return error_reply(409, "a 7-day paper test cannot be stopped before its end");
    }
    auto stopped = engine_.stop(account, *row);
    if (!stopped) return error_reply(500, stopped.error());
    return json_reply(200, instance_json(*stopped));
  }
  if (action == "trades" && method == "GET") {
    const auto limit = query_limit(req.query, 50);
    if (!limit) return error_reply(400, "limit must be 1 to 500");
    const auto kept = store_.trades(account, row->id);
    json::array list;
    // Newest first, as many as asked.
    for (auto it = kept.rbegin();
         it != kept.rend() && list.size() < static_cast<std::size_t>(*limit); ++it) {
      // The loop compares the size of the list, so a record that cannot be read is skipped without
      // using up a place in the limit.
      const auto record = parse_or_null(*it);
      if (record.is_object()) list.push_back(trade_json(*row, record.as_object()));
    }
    return json_reply(200, list);
  }
  if (action == "equity" && method == "GET") {
    json::array points;
    // The curve is a running sum in R, not in money: closed trades of 1.5, -1 and 2 give points at
    // 1.5, 0.5 and 2.5. Points follow the store's order of trades, and a run without closed trades
    // gives an empty list.
    double equity = 0;
    for (const auto& text : store_.trades(account, row->id)) {
      const auto record = parse_or_null(text);
      // The object test has to come first, since as_object() throws on anything else. Open trades
      // are passed over because their result is not final.
      if (!record.is_object() || record.as_object().at("status") != "CLOSED") continue;
      const auto& t = record.as_object();
      equity += t.at("pnlR").to_number<double>();
      // The record's time is in milliseconds and the point's in whole seconds, with the rest cut
      // off: 5999 becomes 5.
      points.push_back(json::object{{"ts", t.at("closeTs").to_number<std::int64_t>() / 1000},
                                    {"equityR", equity}});
    }
    return json_reply(200, points);
  }
  return error_reply(404, "not found");
}

}  // namespace ht::service
