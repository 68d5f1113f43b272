#include "ipc/startup.h"

#include <pthread.h>

#include <cstdlib>

#include "app/runtime.h"
#include "cursor/global_cursor_state.h"
#include "feed/feed_state.h"
#include "ipc/deep_link.h"
#include "net/endpoints.h"
#include "signals/signal_server_state.h"
#include "trade/risk_file.h"
#include "trade/trade_state.h"

namespace ht {

void register_startup_states(ManagedStates& states) {
  states.manage(std::make_shared<FeedState>());
  states.manage(std::make_shared<SignalServerState>());
  states.manage(std::make_shared<GlobalCursorState>());
}

std::optional<std::filesystem::path> app_data_dir_from(const char* xdg_data_home, const char* home,
                                                       std::string_view identifier) {
  // Relative values are ignored, as the XDG base directory rules ask.
  if (xdg_data_home != nullptr && std::filesystem::path(xdg_data_home).is_absolute()) {
    return std::filesystem::path(xdg_data_home) / identifier;
  }
  if (home != nullptr && std::filesystem::path(home).is_absolute()) {
    return std::filesystem::path(home) / ".local" / "share" / identifier;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_app_data_dir(std::string_view identifier) {
  return app_data_dir_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), identifier);
}

Status run_setup(AppHandle& app) {
  auto http = make_trade_http_client(app.runtime().context());
  if (!http) return fail(http.error());
  auto endpoints = load_endpoints();
  if (!endpoints) return fail(endpoints.error());
  auto trade = load_trade_state(risk_state_path(app), std::move(*http));
  trade->origins = spec_origins(*endpoints);
  trade->stream_origins = user_stream_origins(*endpoints);
  trade->endpoints = std::move(*endpoints);
  // The state outlives the runtime in every host; its pooled sockets must not.
  app.runtime().at_shutdown([weak = std::weak_ptr<TradeState>(trade)] {
    if (auto state = weak.lock()) state->http.release();
  });
  app.states().manage(std::move(trade));
  ipc::install_deep_link_forwarder(app);
  return ok_status();
}

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  const auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool created = sized && pthread_create(&thread, &attr, entry,
                                               const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace ht
