#pragma once

// Coroutine forms of the plumbing for code that runs on the runtime with co_await. Includes the
// light Asio coroutine headers only; the clients themselves stay behind their own headers.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "net/clock.h"
#include "net/http_client.h"
#include "net/ws_client.h"

namespace ht::net {

// These resume on the awaiting coroutine's executor. They do not take part in cancellation:
// each is bounded by its own time-out, and a pending websocket read ends when the connection
// does. To wait for a frame or something else, read in a coroutine of its own that hands the
// messages on, so that no frame is lost to a cancelled read.
//
// Take an awaited value into a local before testing it: GCC 12 builds a wrong coroutine frame for
// a co_await inside an if condition (`if (!co_await sleep_for(...))`), which died with an illegal
// instruction or a wild jump on the first resume.

// One HTTP exchange (HttpClient::request).
boost::asio::awaitable<NetResult<HttpResponse>> fetch(const HttpClient& client,
                                                      HttpRequest request);

boost::asio::awaitable<NetResult<WsConnection>> ws_connect(const WsClient& client, std::string url,
                                                           HttpHeaders headers = {});
// The next message, or nothing once the server closed the socket (WsConnection::read).
boost::asio::awaitable<NetResult<std::optional<WsMessage>>> ws_read(const WsConnection& socket);
boost::asio::awaitable<NetStatus> ws_send(const WsConnection& socket, std::string text);

// Waits until the clock's steady time reaches `at`. A manual clock wakes the wait when a test
// moves it. Returns false when the waiting coroutine was cancelled first. The coroutine must run
// on a strand (as every coroutine of the program does): the wake-up is posted to its executor.
boost::asio::awaitable<bool> sleep_until(Clock& clock, Clock::SteadyTime at);
boost::asio::awaitable<bool> sleep_for(Clock& clock, std::chrono::milliseconds duration);

}  // namespace ht::net
