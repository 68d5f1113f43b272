#pragma once

// Coroutine forms of the plumbing for code that runs on the runtime with co_await. Includes the
// light Asio coroutine headers only; the clients themselves stay behind their own headers.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "net/clock.h"
#include "net/http_client.h"

namespace ht::net {

// One HTTP exchange (HttpClient::request); resumes on the awaiting coroutine's executor.
boost::asio::awaitable<NetResult<HttpResponse>> fetch(const HttpClient& client,
                                                      HttpRequest request);

// Waits until the clock's steady time reaches `at`. A manual clock wakes the wait when a test
// moves it. Returns false when the waiting coroutine was cancelled first. The coroutine must run
// on a strand (as every coroutine of the program does): the wake-up is posted to its executor.
boost::asio::awaitable<bool> sleep_until(Clock& clock, Clock::SteadyTime at);
boost::asio::awaitable<bool> sleep_for(Clock& clock, std::chrono::milliseconds duration);

}  // namespace ht::net
