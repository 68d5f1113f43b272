#pragma once

#include <string>
#include <utility>
#include <variant>

#include "base/result.h"

namespace ht::net {

// What kind of transport failure ended an exchange, so that callers can word it for their
// trader ("timed out", "could not connect") without reading the message.
enum class Failure {
  timed_out,  // any time-out: resolving, connecting, TLS, sending or reading
  connect,    // the connection could not be set up: name, refused, unreachable, TLS, handshake
  other,      // everything after the connection was set up, and requests that cannot be sent
};

// A transport failure. The message begins "network: " and names the host and port, never the
// path or query (they carry signatures and listen keys).
struct NetError {
  Failure kind;
  std::string message;
};

// A value or the transport failure that prevented it.
template <class T>
class [[nodiscard]] NetResult {
 public:
  NetResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  NetResult(NetError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const NetError& failure() const { return std::get<1>(v_); }
  const std::string& error() const { return failure().message; }
  Failure kind() const { return failure().kind; }

  // The same outcome for callers that pass only the message on.
  Result<T> plain() && {
    if (ok()) return std::move(*this).value();
    return fail(std::get<1>(v_).message);
  }

 private:
  std::variant<T, NetError> v_;
};

using NetStatus = NetResult<std::monostate>;

}  // namespace ht::net
