#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "net/loopback_server.h"
#include "testbed/faults.h"
#include "testbed/params.h"

namespace boost::asio {
class io_context;
}

namespace ht::testbed {

using Answer = net::ServerResponse;

// What a route demands of its caller before it runs.
enum class Access {
  open,     // public market data
  api_key,  // a known API key (listen-key routes)
  signed_,  // a known API key and a valid signature over the request
};

struct Call {
  const net::ServerRequest& request;
  const Params& params;
  std::string account;  // the caller's account on api_key and signed routes
};

struct Route {
  std::string method;
  std::string path;
  Access access = Access::open;
  std::function<Answer(const Call&)> handle;
};

// The venue's own part of every request: reading the parameters, checking access (API key,
// signature, timestamp) and the answer to an unknown route, each in the venue's error form.
// A later venue brings its own gate and reuses the router, the faults and the server.
struct Gate {
  std::function<std::variant<Answer, Params>(const net::ServerRequest&)> parse;
  // Returns the refusal, or nothing after setting `account`.
  std::function<std::optional<Answer>(Access, const net::ServerRequest&, const Params&,
                                      std::string& account)>
      admit;
  std::function<Answer(const net::ServerRequest&)> not_found;
};

// Dispatches REST requests by method and path through a table of routes, applying the faults
// scripted for its server. Handlers run synchronously; only faults delay an answer.
class Router {
 public:
  Router(boost::asio::io_context& io, std::string scope, Faults& faults, Gate gate,
         std::vector<Route> routes);
  // Waits for an answer being made by a delayed or held request; later ones are dropped.
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void operator()(net::ServerRequest request, net::Responder reply) const;

  const std::string& scope() const { return scope_; }

 private:
  Answer answer(const net::ServerRequest& request) const;

  // Answers made after the request's own turn (delays, holds) may outlive the router; they run
  // only while it lives.
  struct Lifeline {
    std::shared_mutex mutex;
    bool alive = true;
  };

  boost::asio::io_context& io_;
  std::string scope_;
  Faults& faults_;
  Gate gate_;
  std::vector<Route> routes_;
  std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();
};

}  // namespace ht::testbed
