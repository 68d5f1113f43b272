#pragma once

// A loopback peer for the JSON venues (OKX, Bybit, Bitget) that records every request exactly as
// sent and answers each one from the test's handler: for the tests that must see the wire form.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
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

// HMAC-SHA256 straight from OpenSSL, as lower-case hex or base64: what a venue recomputes.
inline std::string openssl_hmac(std::string_view key, std::string_view data, bool base64) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  if (base64) {
    unsigned char text[64];
    const int n = EVP_EncodeBlock(text, out, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 0xF];
  }
  return hex;
}

// The result of a client call that must end within the test's bound.
template <class T>
Result<T> done(std::optional<Result<T>> got) {
  if (!got) ADD_FAILURE() << "no answer within the bound";
  return got ? std::move(*got) : Result<T>(fail("no answer"));
}
template <class T>
std::vector<T> done(std::optional<std::vector<T>> got) {
  if (!got) ADD_FAILURE() << "no answer within the bound";
  return got ? std::move(*got) : std::vector<T>{};
}

}  // namespace ht::venue_test
