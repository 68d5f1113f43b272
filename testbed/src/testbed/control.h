#pragma once

#include <memory>
#include <string>

#include "net/loopback_server.h"
#include "testbed/testbed.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

// Applies one control operation, {"op":"<name>", ...}, to a running testbed; returns the JSON
// reply {"ok":<value>} or {"error":"<message>"}. The operations are the in-process control
// interface in JSON: faults, marks, accounts, symbols, depth snapshots, frames, socket closes and
// resets, sequence gaps, listen-key expiry, and the synthetic markets' books, moves, parked
// walls and repeating-size taker runs.
std::string apply_control(Testbed& testbed, std::string_view request);

// The loopback control route of halvern-testbed: POST /control with one operation as the body.
class ControlServer {
 public:
  ControlServer(boost::asio::io_context& io, Testbed& testbed);
  Status start();
  void stop();
  std::string origin() const;

 private:
  std::unique_ptr<net::LoopbackServer> server_;
};

}  // namespace ht::testbed
