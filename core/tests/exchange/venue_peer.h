#pragma once

// A loopback peer for the JSON venues (OKX, Bybit, Bitget) that records every request exactly as
// sent and answers each one from the test's handler: for the tests that must see the wire form.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/loopback_server.h"

namespace ht::venue_test {

class JsonPeer {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as received
    net::HttpHeaders headers;
    std::string body;
  };
  using Handler = std::function<net::ServerResponse(const Seen&)>;

  JsonPeer(boost::asio::io_context& io, std::string default_body)
      : handler_([body = std::move(default_body)](const Seen&) {
          return net::ServerResponse{200, "application/json", {}, body};
        }),
        server_(io, net::LoopbackServerOptions{},
                [this](net::ServerRequest r, net::Responder reply) {
                  Seen s{r.method, r.target, r.headers, r.body};
                  Handler handler;
                  {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(s);
                    handler = handler_;
                  }
                  reply.send(handler(s));
                }) {
    EXPECT_TRUE(server_.start().ok());
  }

  void answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string origin() const { return server_.origin(); }

 private:
  std::mutex mutex_;
  Handler handler_;
  std::vector<Seen> seen_;
  net::LoopbackServer server_;
};

// The headers of a request whose names start with one of `prefixes`, in the order sent.
inline std::vector<std::pair<std::string, std::string>> headers_of(
    const JsonPeer::Seen& s, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : s.headers) {
    for (auto p : prefixes) {
      if (name.starts_with(p)) {
        out.emplace_back(name, value);
        break;
      }
    }
  }
  return out;
}

}  // namespace ht::venue_test
