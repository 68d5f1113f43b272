#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "net/loopback_server.h"
#include "service/service.h"
#include "service/storage/store.h"

namespace ht::service {

// Who may call a route: anyone, or only a request with a live session (its bearer token; a
// websocket's token, which a page's socket cannot send as a header, rides in its address).
enum class Access { Public, SignedIn };

// The path a route is matched on: the programming interface's, which answers under "/api" and at
// the root alike, or the web site's own, at the root only.
enum class Under { Api, Site };

// One request on its way to its route's handler; `account` is set for a signed-in route.
struct RouteCall {
  net::ServerRequest& req;
  std::string_view path;
  const Account* account;
  std::function<void(net::ServerResponse)> send;
};

using HttpHandler = void (*)(Service::Impl&, RouteCall);
using WsHandler = std::variant<net::ServerResponse, net::WsSession> (*)(Service::Impl&,
                                                                        const net::ServerRequest&,
                                                                        const Account*);

struct Route {
  // The methods it answers, separated by spaces; "*" for every method but OPTIONS, which the
  // first route answers for every path.
  std::string_view methods;
  // The path, or with `claims` the family's paths written with a {name} for each part the handler
  // reads from it.
  std::string_view pattern;
  // The module's own test of the paths it serves; none: the path is the pattern.
  bool (*claims)(std::string_view path);
  Under under;
  Access access;
  std::variant<HttpHandler, WsHandler> handler;
};

// Whether the route takes this method and path (the path it is matched on, see `Under`).
bool route_takes(const Route& route, std::string_view method, std::string_view path);

// Every route of the service, in the order they are tried: the first that takes a request answers
// it; none answers 404.
std::span<const Route> service_routes();

}  // namespace ht::service
