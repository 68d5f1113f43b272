#include "ipc/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "app/runtime.h"
#include "base/log.h"
#include "cursor/global_cursor_state.h"
#include "feed/feed_state.h"
#include "signals/signal_server_state.h"
#include "trade/trade_state.h"

namespace ht::ipc {
namespace {

bool shorter_or_before(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

template <class... P>
Entry row_of(const Command<P...>& command) {
  return Entry{command.name, command.exec, command.reply, param_infos(command), {}};
}

// A body that throws would otherwise leave the page waiting forever; the call gets a message.
void run_guarded(const Entry& entry, Call& call) {
  try {
    entry.run(call);
  } catch (const std::exception& e) {
    log::error("ipc", fmt::format("command `{}` failed: {}", entry.name, e.what()));
    call.reply.fail(fmt::format("command `{}` failed: {}", entry.name, e.what()));
  }
}

}  // namespace

Catalogue::Catalogue() {
  std::apply([this](const auto&... command) { (entries_.push_back(row_of(command)), ...); },
             cmd::all);
  for (const auto& entry : entries_) by_name_.push_back(&entry);
  std::sort(by_name_.begin(), by_name_.end(),
            [](const Entry* a, const Entry* b) { return shorter_or_before(a->name, b->name); });
}

void Catalogue::attach_runner(std::string_view name, std::function<void(Call&)> run) {
  for (auto& entry : entries_) {
    if (entry.name == name) {
      entry.run = std::move(run);
      return;
    }
  }
}

const Entry* Catalogue::find(std::string_view name) const {
  const auto it = std::lower_bound(
      by_name_.begin(), by_name_.end(), name,
      [](const Entry* entry, std::string_view n) { return shorter_or_before(entry->name, n); });
  if (it == by_name_.end() || (*it)->name != name || !(*it)->run) return nullptr;
  return *it;
}

bool dispatch(const Catalogue& catalogue, Call call) {
  const Entry* entry = catalogue.find(call.command);
  if (entry == nullptr) return false;
  if (entry->exec == Exec::sync) {
    run_guarded(*entry, call);
    return true;
  }
  Runtime& runtime = call.app->runtime();
  runtime.spawn([entry, call = std::move(call)]() mutable { run_guarded(*entry, call); });
  return true;
}

}  // namespace ht::ipc
