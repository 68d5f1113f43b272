#include "ipc/signals.h"

#include "signals/signal_server.h"
#include "wire/emit.h"

namespace ht::ipc {
namespace {

struct StoppedStatus {};

void write_json(json::Writer& w, const StoppedStatus&) {
  w.begin_object();
  json::field(w, "running", false);
  w.end_object();
}

}  // namespace

Status start_signal_server(AppHandle& app, SignalServerState& state, std::uint16_t port,
                           const std::string& secret) {
  if (port < 1024) return fail("port must be 1024-65535");
  // One lock over the replacement: starting only posts work to the runtime, and two starts at
  // once could otherwise both replace the same listener and leave one of theirs running unowned.
  std::lock_guard lock(state.mutex);
  state.latest = SignalServer::start(app, port, secret, state.latest);
  return ok_status();
}

void stop_signal_server(AppHandle& app, SignalServerState& state) {
  std::shared_ptr<SignalServer> latest;
  {
    std::lock_guard lock(state.mutex);
    latest = state.latest;
  }
  if (latest) latest->stop();
  wire::emit_all(app, "signalServerStatus", StoppedStatus{});
}

}  // namespace ht::ipc
