// The one place where command bodies meet the catalogue: each built body is attached here with
// one line. Plain bodies use `c.attach(cmd::name, &body)`; coroutine bodies of the runtime use
// `attach_task(c, cmd::name, &body)` (ipc/task.h); the key commands attach together with the
// credential store they write to. Every row has its line here (ipc/catalogue_test.cpp).
#include "ipc/auth.h"
#include "ipc/dispatcher.h"
#include "ipc/feed.h"
#include "ipc/key_tests.h"
#include "ipc/keys.h"
#include "ipc/market.h"
#include "ipc/signals.h"
#include "ipc/task.h"
#include "ipc/trade.h"
#include "ipc/utility.h"
#include "ipc/windows.h"
#include "trade/account_records.h"
#include "trade/binance_history.h"
#include "trade/cancel_orders.h"
#include "trade/close_position.h"
#include "trade/credential_store.h"
#include "trade/leverage.h"
#include "trade/modify_limit.h"
#include "trade/protective_edit.h"
#include "trade/spot_position.h"
#include "trade/trade_state.h"
#include "trade/user_stream.h"
#include "trade/venue_filters.h"
#include "trade/venue_position.h"

namespace ht::ipc {
namespace {

struct ApplicationCatalogue : Catalogue {
  ApplicationCatalogue() {
    Catalogue& c = *this;
    c.attach(cmd::installer_language, [] { return installer_language(); });
    c.attach(cmd::open_external, [](const std::string& url) { return open_external(url); });
    c.attach(cmd::window_label_at, &window_label_at);
    c.attach(cmd::start_global_cursor_watch, &start_global_cursor_watch);
    c.attach(cmd::stop_global_cursor_watch, &stop_global_cursor_watch);
    c.attach(cmd::subscribe_symbol, &subscribe_symbol);
    c.attach(cmd::unsubscribe_symbol, &unsubscribe_symbol);
    c.attach(cmd::set_cluster_bin_size, &set_cluster_bin_size);
    attach_task(c, cmd::place_order, &place_order);
    c.attach(cmd::get_risk_state, &get_risk_state);
    c.attach(cmd::set_risk_config, &set_risk_config);
    c.attach(cmd::unlock_risk, &unlock_risk);
    c.attach(cmd::watch_position, &watch_position);
    c.attach(cmd::start_user_stream, &start_user_stream);
    c.attach(cmd::exchange_links, &exchange_links);
    attach_task(c, cmd::modify_limit, &modify_limit);
    attach_task(c, cmd::set_leverage, &set_leverage);
    attach_task(c, cmd::get_leverage, &get_leverage);
    attach_task(c, cmd::set_margin_type, &set_margin_type);
    attach_task(c, cmd::binance_user_trades, &binance_user_trades);
    attach_task(c, cmd::binance_income, &binance_income);
    attach_task(c, cmd::cancel_order, &cancel_order);
    attach_task(c, cmd::cancel_all, &cancel_all);
    attach_task(c, cmd::flatten, &flatten);
    attach_task(c, cmd::close_partial, &close_partial);
    attach_task(c, cmd::modify_tp, &modify_tp);
    attach_task(c, cmd::modify_sl, &modify_sl);
    attach_task(c, cmd::venue_position, &venue_position);
    attach_task(c, cmd::spot_trading_allowed, &spot_trading_allowed);
    attach_task(c, cmd::venue_filters, &venue_filters);
    attach_task(c, cmd::fetch_klines, &fetch_klines);
    attach_task(c, cmd::fetch_klines_cached, &fetch_klines_cached);
    attach_task(c, cmd::fetch_klines_fast, &fetch_klines_fast);
    c.attach(cmd::read_klines_cache, &read_klines_cache);
    attach_task(c, cmd::get_session, &get_session);
    c.attach(cmd::login, &login);
    c.attach(cmd::logout, &logout);
    c.attach(cmd::lock_status, &lock_status);
    c.attach(cmd::lock_verify, &lock_verify);
    c.attach(cmd::lock_set, &lock_set);
    c.attach(cmd::lock_clear, &lock_clear);
    c.attach(cmd::open_radar_window, &open_radar_window);
    attach_key_commands(c, credential_store());
    attach_task(c, cmd::test_api_keys, &test_api_keys);
    attach_task(c, cmd::test_venue_api_keys, &test_venue_api_keys);
    c.attach(cmd::start_signal_server, &start_signal_server);
    c.attach(cmd::stop_signal_server, &stop_signal_server);
    // Last, so that it wraps every body attached above.
    guard_with_terminal_lock(c);
  }
};

}  // namespace

const Catalogue& application_commands() {
  static const ApplicationCatalogue catalogue;
  return catalogue;
}

}  // namespace ht::ipc
