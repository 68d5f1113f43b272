#pragma once

// The symbols whose positions and conditional orders the account stream re-reads, and the
// `watch_position` command that adds one and re-reads it at once.

#include <string>
#include <vector>

namespace ht {

class AppHandle;

// Adds a symbol to the process's watched set; nothing ever removes one.
void watch_symbol(const std::string& symbol);

// The watched symbols in ascending byte order.
std::vector<std::string> watched_symbols_snapshot();

// The body of `watch_position`: watches the symbol and, with Binance keys stored, starts its
// positions and conditional-order reconcile as a task of its own. Never fails.
void watch_position(AppHandle& app, const std::string& symbol);

}  // namespace ht
