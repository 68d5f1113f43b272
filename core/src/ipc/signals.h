#pragma once

#include <cstdint>
#include <string>

#include "app/app_handle.h"
#include "base/result.h"
#include "signals/signal_server_state.h"

namespace ht::ipc {

// Replaces the listener with one on 127.0.0.1:`port` checking `secret` (empty: no check). A port
// below 1024 fails with "port must be 1024-65535" and changes nothing. The bind's outcome comes
// later as `signalServerStatus` {"running":true,"port":p} or `signalServerError`.
Status start_signal_server(AppHandle& app, SignalServerState& state, std::uint16_t port,
                           const std::string& secret);

// Stops the listener, if one runs, and always emits `signalServerStatus` {"running":false}.
void stop_signal_server(AppHandle& app, SignalServerState& state);

}  // namespace ht::ipc
