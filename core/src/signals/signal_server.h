#pragma once

// The webhook listener on 127.0.0.1: one request per connection, each accepted JSON body emitted
// as the event `signal` to every window. Requests with a wrong or missing secret are logged and,
// past the first few, answered slowly; the windows hear of it through `signalServerNotice`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ht {

class AppHandle;

// Connections served at once. Further ones wait in the listen queue until one ends, rather than
// being closed: a real signal behind a burst of idle connections is then served late, not lost.
inline constexpr std::size_t kMaxSignalConnections = 32;
// From a connection's start to the end of its request; what arrived by then is decided on. A
// sender writes its request at once, so a silent connection gives its place up quickly.
inline constexpr std::chrono::seconds kSignalReadTimeout{2};
// How long the unread rest of a request cut at the size cap is read and dropped before closing.
inline constexpr std::chrono::seconds kSignalDrainTime{1};
// Refused requests waiting out their slow-down at once (signals/secret_failures.h); one more is
// closed unanswered, so that waiting ones cannot hold every descriptor of the core.
inline constexpr std::size_t kMaxSlowedSignalRequests = 32;

class SignalServer : public std::enable_shared_from_this<SignalServer> {
 public:
  // A listener on `port` that binds once `previous` (when given) has stopped, so that a restart
  // on the same port finds it free. The bind's outcome arrives as `signalServerStatus` or
  // `signalServerError`.
  static std::shared_ptr<SignalServer> start(AppHandle& app, std::uint16_t port, std::string secret,
                                             std::shared_ptr<SignalServer> previous);

  // Stops accepting; connections already accepted are served to their end.
  void stop();

  struct Impl;
  explicit SignalServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ht
