// The route table against the started service over real HTTP: a route that is not public lets
// nothing through without a session, and a public one never asks for one.

#include "service/route_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service_on_stand_ins.h"
#include "testbed/raw_socket.h"
#include "testbed/wait.h"

namespace ht::service {
namespace {

// The methods a request may use on the route: "*" stands for every method but OPTIONS.
std::vector<std::string> methods_of(const Route& route) {
  if (route.methods == "*") return {"GET", "POST", "PUT", "PATCH", "DELETE"};
  std::vector<std::string> methods;
  std::string_view rest = route.methods;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    methods.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return methods;
}

// A path of the route's family: each {name} part filled with a symbol.
std::string sample_path(std::string_view pattern) {
  std::string path;
  while (!pattern.empty()) {
    const auto open = pattern.find('{');
    path += pattern.substr(0, open);
    if (open == std::string_view::npos) break;
    pattern.remove_prefix(pattern.find('}', open) + 1);
    path += "BTCUSDT";
  }
  return path;
}

bool is_websocket(const Route& route) { return std::holds_alternative<WsHandler>(route.handler); }

// The route that answers a request: the first of the table of its kind (HTTP or websocket) that
// takes it.
const Route* answering_route(bool websocket, std::string_view method, std::string_view path) {
  for (const auto& route : service_routes()) {
    if (is_websocket(route) == websocket && route_takes(route, method, path)) return &route;
  }
  return nullptr;
}

class RouteTableTest : public ServiceOnStandIns {
 protected:
  // The status of a websocket upgrade of `target`.
  int upgrade_status(const std::string& target) {
    const auto port = service_->port();
    auto socket = testbed::RawSocket::connect(port);
    if (!socket) return 0;
    socket->write(
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const auto head = socket->read_until("\r\n\r\n", testbed::kWait);
    if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) return 0;
    return std::stoi(head.substr(9, 3));
  }
};

TEST_F(RouteTableTest, EveryRouteAnswers401WithoutASessionUnlessItIsPublic) {
  for (const auto& route : service_routes()) {
    const auto path = sample_path(route.pattern);
    const auto prefix = route.under == Under::Api ? std::string("/api") : std::string();
    for (const auto& method : methods_of(route)) {
      SCOPED_TRACE(method + " " + prefix + path);
      // The sample reaches this route, not an earlier one.
      ASSERT_EQ(answering_route(is_websocket(route), method, path), &route);
      // No session at all, and a token that names none.
      for (const std::string token : {"", "0123456789abcdef"}) {
        int status = 0;
        if (is_websocket(route)) {
          status = upgrade_status(prefix + path + (token.empty() ? "" : "?token=" + token));
        } else {
          status = send(method, prefix + path, token).status;
        }
        if (route.access == Access::SignedIn) {
          EXPECT_EQ(status, 401) << "token: " << token;
        } else {
          EXPECT_NE(status, 401) << "token: " << token;
          EXPECT_NE(status, 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ht::service
