// The browser's callback request as the sign-in reads it: the token and the state from the
// request line, and which requests end the wait.

#include "auth/callback.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <vector>

#include "net/coroutine_warnings.h"

namespace ht::auth::callback_test {
namespace {

// Checks the callback's text functions on plain strings first, then reads whole requests over a
// real loopback connection. The table-driven tests add the request line or the case name to each
// failure message, so a failing row can be found. Only the last test needs sockets and real time:
// read_from_client plays both the browser and the listener on one io_context and returns the line
// the listener's side obtained.
TEST(CallbackToken, IsTheFirstTokenParameterFormDecoded) {
  struct Case {
    const char* line;
    std::optional<std::string> token;
  };
  // An encoded plus stays a plus while a bare one becomes a space, so "a%2Bb+c" reads as "a+b c".
  // "token=" is a present but empty value, whereas "token" without "=" counts as absent; comparing
  // optionals keeps the two apart.
  const Case cases[] = {
      {"GET /callback?token=a%2Bb+c HTTP/1.1", "a+b c"},
      {"GET /callback?x=1&token=abc&token=def HTTP/1.1", "abc"},
      {"GET /callback HTTP/1.1", std::nullopt},
      {"GET /callback?tokens=abc HTTP/1.1", std::nullopt},
      {"GET /callback?token HTTP/1.1", std::nullopt},
      {"GET /callback?token= HTTP/1.1", ""},
      {"GET", std::nullopt},
      {"", std::nullopt},
      // A "%" without two hexadecimal digits after it stays as written.
      {"GET /callback?token=ab%4 HTTP/1.1", "ab%4"},
      {"GET /callback?token=%zzq HTTP/1.1", "%zzq"},
      {"GET /callback?token=%4g%41 HTTP/1.1", "%4gA"},
      {"GET /callback?token=%e2%9c%93 HTTP/1.1", "\u2713"},
      // Bytes that make no UTF-8 become U+FFFD.
      {"GET /callback?token=a%FFb HTTP/1.1", "a\uFFFDb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_callback_token(c.line), c.token) << c.line;
  }
}

TEST(CallbackRequest, FirstLineEndsAtTheLineFeedWithoutItsCarriageReturn) {
  EXPECT_EQ(first_request_line("GET /callback?token=t HTTP/1.1\r\nHost: x\r\n\r\n"),
            "GET /callback?token=t HTTP/1.1");
  // A bare line feed ends the line too, and text without one is returned whole.
  EXPECT_EQ(first_request_line("GET /a HTTP/1.1\nHost: x"), "GET /a HTTP/1.1");
  EXPECT_EQ(first_request_line("GET /no-end"), "GET /no-end");
  EXPECT_EQ(first_request_line(""), "");
}

TEST(CallbackRequest, OnlyTheCallbackPathWithTheExactStateIsOurs) {
  const std::string state = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string line;
    CallbackVerdict verdict;
    std::string token;
  };
  // The state has to match in full: one digit more (state + "0") or one fewer (substr(1)) makes
  // the request foreign. With the right state but a missing or empty token it is incomplete
  // instead. The order of the two parameters does not matter.
  const Case cases[] = {
      {"GET /callback?token=t1&state=" + state + " HTTP/1.1", CallbackVerdict::signed_in, "t1"},
      {"GET /callback?state=" + state + "&token=a+b HTTP/1.1", CallbackVerdict::signed_in, "a b"},
      {"GET /callback?state=" + state + " HTTP/1.1", CallbackVerdict::incomplete, ""},
      {"GET /callback?token=&state=" + state + " HTTP/1.1", CallbackVerdict::incomplete, ""},
      {"GET /callback?token=t1 HTTP/1.1", CallbackVerdict::foreign, ""},
      {"GET /callback?token=t1&state=" + state + "0 HTTP/1.1", CallbackVerdict::foreign, ""},
      {"GET /callback?token=t1&state=" + state.substr(1) + " HTTP/1.1", CallbackVerdict::foreign,
       ""},
      {"GET /callback?token=t1&state= HTTP/1.1", CallbackVerdict::foreign, ""},
      {"GET /other?token=t1&state=" + state + " HTTP/1.1", CallbackVerdict::foreign, ""},
      {"GET /callback/?token=t1&state=" + state + " HTTP/1.1", CallbackVerdict::foreign, ""},
      {"GET /favicon.ico HTTP/1.1", CallbackVerdict::foreign, ""},
  };
  for (const auto& c : cases) {
    const auto judged = judge_callback(c.line, state);
    EXPECT_EQ(judged.verdict, c.verdict) << c.line;
    // The token is empty for every verdict but signed_in, so "t1" sent with a wrong state is not
    // handed on.
    EXPECT_EQ(judged.token, c.token) << c.line;
  }
}

TEST(CallbackAddress, EscapesOnlyColonsAndSlashes) {
  EXPECT_EQ(callback_address(51234), "http://127.0.0.1:51234/callback");
  EXPECT_EQ(escape_redirect_url(callback_address(51234)),
            "http%3A%2F%2F127.0.0.1%3A51234%2Fcallback");
  // Even "%" passes through unchanged, so this is no general URL encoder.
  EXPECT_EQ(escape_redirect_url("a?b=c&d%"), "a?b=c&d%");
}

TEST(CallbackReply, StatesTheLengthOfItsFixedPage) {
  const std::string_view reply = signed_in_reply();
  // The head ends at the first blank line; the 4 added below keeps its "\r\n\r\n" with the head
  // and starts the page right after it.
  const auto head_end = reply.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string_view::npos);
  EXPECT_EQ(reply.substr(0, head_end + 4),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 369\r\n"
            "Connection: close\r\n\r\n");
  const auto page = reply.substr(head_end + 4);
  // The size counts bytes, and the em dash takes three in UTF-8. A change to the page's text has
  // to change this number and the Content-Length above together.
  EXPECT_EQ(page.size(), 369u);
  EXPECT_NE(page.find("Signed in \u2014 you can close this tab and return to the app."),
            std::string_view::npos);
  EXPECT_TRUE(refused_reply().starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A client on loopback writes `pieces` with a short pause between them and then keeps the
// connection open without a word; the listener's side reads with read_callback_request.
std::optional<std::string> read_from_client(std::vector<std::string> pieces,
                                            const net::ListenerLimits& limits) {
  // Both coroutines run on this thread inside run_for, so they share `got`, `read_done` and
  // `client` without a lock.
  asio::io_context io;
  // Port 0 lets the system pick a free port; the client learns it from local_endpoint().
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  // Declared outside the client's coroutine, so the connection stays open after the last piece.
  // Otherwise the listener would meet the end of the stream instead of its time limit.
  tcp::socket client(io);
  std::optional<std::string> got;
  bool read_done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        got = co_await read_callback_request(socket, limits);
        read_done = true;
        client.close();
      },
      asio::detached);
  // The empty completion handler drops exceptions, because a write may fail once the listener's
  // side has finished and closed `client`.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        asio::steady_timer pause(io);
        for (const auto& piece : pieces) {
          if (read_done) co_return;
          co_await asio::async_write(client, asio::buffer(piece), asio::use_awaitable);
          pause.expires_after(20ms);  // lets the listener read each piece on its own
          co_await pause.async_wait(asio::use_awaitable);
        }
      },
      [](std::exception_ptr) {});
  // Returns as soon as both coroutines are done; the 10 seconds only bound a read that hangs.
  io.run_for(10s);
  // An exception on the listener's side is dropped by `detached`, so it shows up here as a read
  // that never finished.
  EXPECT_TRUE(read_done);
  return got;
}

TEST(CallbackRequest, IsReadToTheEndOfItsHeadWithinTheLimits) {
  net::ListenerLimits limits = callback_limits();
  // The default is checked before the test shortens it.
  EXPECT_EQ(limits.header_timeout, 10s);
  limits.header_timeout = 300ms;  // the silent cases below wait this long
  limits.max_header_bytes = 1024;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> line;
  };
  // The first case cuts the state's value and a header name; its last piece leaves after two
  // pauses, about 40 ms, well inside the 300 ms. A time-out gives nothing while the request line
  // is unfinished, but a complete line is returned even if the head never ends.
  const Case cases[] = {
      {"split inside the request line",
       {"GET /callback?state=ab", "cd&token=t HTTP/1.1\r\nHo", "st: 127.0.0.1\r\n\r\n"},
       "GET /callback?state=abcd&token=t HTTP/1.1"},
      {"silent", {}, std::nullopt},
      {"stops inside the request line", {"GET /callback?state=ab"}, std::nullopt},
      {"stops after the request line", {"GET /x HTTP/1.1\r\nHost: a\r\n"}, "GET /x HTTP/1.1"},
      {"head too large without a line end", {std::string(2000, 'a')}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_from_client(c.pieces, limits), c.line) << c.name;
  }
}

}  // namespace
}  // namespace ht::auth::callback_test
