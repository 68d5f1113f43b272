#pragma once

// The 53 commands the pages may call: name, execution kind, parameters in extraction order and
// reply kind. Bodies are attached in ipc/mod.cpp, one line each.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "wire/inputs.h"

namespace ht {
class AppHandle;
struct TradeState;
struct FeedState;
struct SignalServerState;
struct GlobalCursorState;
}  // namespace ht

namespace ht::ipc {

// sync: runs to completion on the thread that delivers the call; async: one task on the runtime.
enum class Exec { sync, async };

enum class ReplyKind {
  null,
  boolean,
  integer,
  float64,
  string,
  optional_string,
  record,
  record_list,
  json,  // a generic JSON value as held
};

// Parameter descriptors. A body receives AppHandle& for App, S& for State<S> and T for Arg<T>.
struct App {};
template <class S>
struct State {};
template <class T>
struct Arg {
  std::string_view key;
};

template <class... P>
struct Command {
  std::string_view name;
  Exec exec;
  ReplyKind reply;
  std::tuple<P...> params;
};

template <class... P>
constexpr Command<P...> command(std::string_view name, Exec exec, ReplyKind reply, P... params) {
  return Command<P...>{name, exec, reply, std::tuple<P...>{params...}};
}

namespace cmd {

using std::int32_t;
using std::optional;
using std::string;
using std::uint16_t;
using std::uint32_t;
using std::uint64_t;
using TpLegs = std::vector<TpLegInput>;
constexpr auto sync = Exec::sync;
constexpr auto async = Exec::async;
using R = ReplyKind;

// Core and command boundary.
inline constexpr auto installer_language = command("installer_language", sync, R::optional_string);
inline constexpr auto open_external = command("open_external", sync, R::null, Arg<string>{"url"});

// Window commands.
inline constexpr auto window_label_at = command("window_label_at", sync, R::optional_string, App{},
                                                Arg<int32_t>{"x"}, Arg<int32_t>{"y"});
inline constexpr auto start_global_cursor_watch =
    command("start_global_cursor_watch", sync, R::null, App{}, State<GlobalCursorState>{});
inline constexpr auto stop_global_cursor_watch =
    command("stop_global_cursor_watch", sync, R::null, State<GlobalCursorState>{});

// Market data.
inline constexpr auto subscribe_symbol =
    command("subscribe_symbol", sync, R::null, App{}, State<FeedState>{}, Arg<string>{"symbol"},
            Arg<optional<string>>{"venue"}, Arg<optional<double>>{"clusterBinSize"},
            Arg<optional<uint64_t>>{"clusterTfSeconds"});
inline constexpr auto unsubscribe_symbol =
    command("unsubscribe_symbol", sync, R::null, State<FeedState>{}, Arg<string>{"symbol"},
            Arg<optional<string>>{"venue"});
inline constexpr auto set_cluster_bin_size =
    command("set_cluster_bin_size", sync, R::null, App{}, State<FeedState>{}, Arg<string>{"symbol"},
            Arg<optional<string>>{"venue"}, Arg<double>{"binSize"});

// Order entry, risk gate and account stream.
inline constexpr auto place_order =
    command("place_order", async, R::record, App{}, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<string>{"side"}, Arg<string>{"orderType"}, Arg<optional<double>>{"price"},
            Arg<double>{"qty"}, Arg<optional<double>>{"sl"}, Arg<optional<double>>{"tp"},
            Arg<optional<TpLegs>>{"tps"}, Arg<double>{"qtyStep"}, Arg<double>{"priceTick"},
            Arg<double>{"currentPositionUsd"}, Arg<optional<double>>{"markPrice"},
            Arg<optional<string>>{"venue"}, Arg<optional<double>>{"refPrice"});
inline constexpr auto get_risk_state =
    command("get_risk_state", sync, R::json, App{}, State<TradeState>{});
inline constexpr auto set_risk_config = command(
    "set_risk_config", sync, R::null, App{}, State<TradeState>{}, Arg<RiskConfigInput>{"config"});
inline constexpr auto unlock_risk =
    command("unlock_risk", sync, R::null, App{}, State<TradeState>{});
inline constexpr auto watch_position =
    command("watch_position", sync, R::null, App{}, Arg<string>{"symbol"});
inline constexpr auto start_user_stream =
    command("start_user_stream", sync, R::null, App{}, State<TradeState>{}, Arg<string>{"symbol"});
inline constexpr auto exchange_links = command("exchange_links", sync, R::record_list);

// Order and position management.
inline constexpr auto cancel_order =
    command("cancel_order", async, R::null, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<string>{"orderId"}, Arg<optional<string>>{"venue"});
inline constexpr auto cancel_all =
    command("cancel_all", async, R::null, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<optional<string>>{"venue"}, Arg<optional<bool>>{"includeProtective"});
inline constexpr auto flatten = command("flatten", async, R::null, State<TradeState>{},
                                        Arg<string>{"symbol"}, Arg<optional<string>>{"venue"});
inline constexpr auto close_partial =
    command("close_partial", async, R::null, App{}, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<double>{"fraction"}, Arg<double>{"qtyStep"}, Arg<optional<string>>{"venue"});
inline constexpr auto modify_limit = command(
    "modify_limit", async, R::null, State<TradeState>{}, Arg<string>{"symbol"},
    Arg<string>{"orderId"}, Arg<string>{"side"}, Arg<double>{"qty"}, Arg<double>{"newPrice"},
    Arg<optional<double>>{"oldPrice"}, Arg<double>{"priceTick"}, Arg<double>{"qtyStep"});
inline constexpr auto modify_tp = command(
    "modify_tp", async, R::null, App{}, State<TradeState>{}, Arg<string>{"symbol"},
    Arg<string>{"entrySide"}, Arg<double>{"newTpPrice"}, Arg<optional<double>>{"keepSlPrice"},
    Arg<double>{"priceTick"}, Arg<double>{"qtyStep"}, Arg<optional<string>>{"venue"});
inline constexpr auto modify_sl = command(
    "modify_sl", async, R::null, App{}, State<TradeState>{}, Arg<string>{"symbol"},
    Arg<string>{"entrySide"}, Arg<double>{"newSlPrice"}, Arg<optional<TpLegs>>{"keepTpLegs"},
    Arg<double>{"priceTick"}, Arg<double>{"qtyStep"}, Arg<optional<string>>{"venue"});
inline constexpr auto set_leverage =
    command("set_leverage", async, R::integer, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<uint32_t>{"leverage"}, Arg<optional<string>>{"venue"});
inline constexpr auto get_leverage = command("get_leverage", async, R::integer, State<TradeState>{},
                                             Arg<string>{"symbol"}, Arg<optional<string>>{"venue"});
inline constexpr auto set_margin_type =
    command("set_margin_type", async, R::null, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<bool>{"isolated"});
inline constexpr auto venue_position =
    command("venue_position", async, R::record, App{}, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<string>{"venue"});
inline constexpr auto binance_user_trades =
    command("binance_user_trades", async, R::json, State<TradeState>{}, Arg<string>{"symbol"},
            Arg<uint64_t>{"fromId"});
inline constexpr auto binance_income =
    command("binance_income", async, R::json, State<TradeState>{}, Arg<optional<string>>{"symbol"},
            Arg<uint64_t>{"startTime"}, Arg<optional<uint64_t>>{"endTime"},
            Arg<optional<string>>{"incomeType"});
inline constexpr auto spot_trading_allowed =
    command("spot_trading_allowed", async, R::boolean, State<TradeState>{});
inline constexpr auto venue_filters = command("venue_filters", async, R::json, State<TradeState>{},
                                              Arg<string>{"symbol"}, Arg<string>{"venue"});

// Candles.
inline constexpr auto fetch_klines =
    command("fetch_klines", async, R::json, App{}, Arg<string>{"symbol"}, Arg<string>{"interval"},
            Arg<uint32_t>{"limit"}, Arg<optional<string>>{"venue"});
inline constexpr auto fetch_klines_cached =
    command("fetch_klines_cached", async, R::record_list, App{}, Arg<string>{"symbol"},
            Arg<string>{"interval"}, Arg<uint32_t>{"limit"}, Arg<optional<string>>{"venue"});
inline constexpr auto fetch_klines_fast =
    command("fetch_klines_fast", async, R::record_list, App{}, Arg<string>{"symbol"},
            Arg<string>{"interval"}, Arg<uint32_t>{"limit"}, Arg<optional<string>>{"venue"},
            Arg<optional<uint64_t>>{"endTime"});
inline constexpr auto read_klines_cache =
    command("read_klines_cache", async, R::record_list, App{}, Arg<string>{"symbol"},
            Arg<string>{"interval"}, Arg<uint32_t>{"limit"}, Arg<optional<string>>{"venue"});

// Account, security and settings.
inline constexpr auto get_session = command("get_session", async, R::record, App{});
inline constexpr auto login = command("login", sync, R::null, App{});
inline constexpr auto logout = command("logout", sync, R::null, App{}, State<TradeState>{});
inline constexpr auto lock_status = command("lock_status", sync, R::record);
inline constexpr auto lock_verify =
    command("lock_verify", sync, R::boolean, Arg<string>{"password"});
inline constexpr auto lock_set =
    command("lock_set", sync, R::null, Arg<optional<string>>{"current"}, Arg<string>{"next"});
inline constexpr auto lock_clear = command("lock_clear", sync, R::null, Arg<string>{"current"});
inline constexpr auto open_radar_window = command("open_radar_window", sync, R::null, App{});
inline constexpr auto set_api_keys =
    command("set_api_keys", sync, R::null, App{}, State<TradeState>{}, Arg<string>{"apiKey"},
            Arg<string>{"apiSecret"}, Arg<bool>{"testnet"}, Arg<string>{"symbol"});
inline constexpr auto load_api_keys =
    command("load_api_keys", sync, R::boolean, App{}, State<TradeState>{}, Arg<string>{"symbol"});
inline constexpr auto forget_api_keys =
    command("forget_api_keys", sync, R::null, App{}, State<TradeState>{});
inline constexpr auto set_venue_api_keys =
    command("set_venue_api_keys", sync, R::null, State<TradeState>{}, Arg<string>{"venue"},
            Arg<string>{"apiKey"}, Arg<string>{"apiSecret"}, Arg<optional<string>>{"passphrase"},
            Arg<bool>{"testnet"});
inline constexpr auto load_venue_api_keys =
    command("load_venue_api_keys", sync, R::boolean, State<TradeState>{}, Arg<string>{"venue"});
inline constexpr auto forget_venue_api_keys =
    command("forget_venue_api_keys", sync, R::null, State<TradeState>{}, Arg<string>{"venue"});
inline constexpr auto local_key_hint =
    command("local_key_hint", sync, R::optional_string, State<TradeState>{}, Arg<string>{"venue"});
inline constexpr auto test_api_keys =
    command("test_api_keys", async, R::float64, State<TradeState>{});
inline constexpr auto test_venue_api_keys =
    command("test_venue_api_keys", async, R::float64, State<TradeState>{}, Arg<string>{"venue"});

// Signals.
inline constexpr auto start_signal_server =
    command("start_signal_server", sync, R::null, App{}, State<SignalServerState>{},
            Arg<uint16_t>{"port"}, Arg<string>{"secret"});
inline constexpr auto stop_signal_server =
    command("stop_signal_server", sync, R::null, App{}, State<SignalServerState>{});

// Every command, in the catalogue's order.
inline constexpr auto all = std::make_tuple(
    installer_language, open_external, window_label_at, start_global_cursor_watch,
    stop_global_cursor_watch, subscribe_symbol, unsubscribe_symbol, set_cluster_bin_size,
    place_order, get_risk_state, set_risk_config, unlock_risk, watch_position, start_user_stream,
    exchange_links, cancel_order, cancel_all, flatten, close_partial, modify_limit, modify_tp,
    modify_sl, set_leverage, get_leverage, set_margin_type, venue_position, binance_user_trades,
    binance_income, spot_trading_allowed, venue_filters, fetch_klines, fetch_klines_cached,
    fetch_klines_fast, read_klines_cache, get_session, login, logout, lock_status, lock_verify,
    lock_set, lock_clear, open_radar_window, set_api_keys, load_api_keys, forget_api_keys,
    set_venue_api_keys, load_venue_api_keys, forget_venue_api_keys, local_key_hint, test_api_keys,
    test_venue_api_keys, start_signal_server, stop_signal_server);

}  // namespace cmd
}  // namespace ht::ipc
