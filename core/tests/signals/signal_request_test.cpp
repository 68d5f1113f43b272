/*
 * Checks the webhook's request handling on plain bytes, without sockets. SignalRequest collects
 * chunks through take until it has enough, decide_signal_request turns the collected bytes and the
 * configured secret into a status and perhaps a signal, and signal_reply gives the bytes to send
 * back. The tests play the socket, feeding chunks and stopping when told to. What is checked is
 * thus both the decision and the moment at which reading stops.
 */
#include "signals/signal_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/json_write.h"

namespace ht::signals::signal_request_test {
namespace {

// The request as the socket would deliver it, one chunk per read: reading stops where the reader
// says it has enough, and later chunks never arrive.
struct Case {
  // Printed as the trace of a failing row, since the rows share one loop.
  const char* what;
  std::vector<std::string> chunks;
  std::string secret;
  SignalStatus status;
  // Compared as JSON text, so a string payload keeps its quotes and cannot be mistaken for none.
  std::string signal;  // the event's payload as emitted, "" for none
  // Fewer than the chunks given means that reading must stop early; a row with a bad length, for
  // instance, never sees its second chunk.
  std::size_t chunks_read;
};

// Feeds the chunks in order and reports through read how many were taken. Running out of chunks
// while take still wants more stands for a stream that ended early.
SignalRequest read_chunks(const std::vector<std::string>& chunks, std::size_t& read) {
  SignalRequest request;
  read = 0;
  for (const auto& chunk : chunks) {
    // Counted before take is asked, so the chunk that completes the request is included.
    ++read;
    if (!request.take(chunk)) break;
  }
  return request;
}

// Each header passed in must bring its own line end, because the blank line that closes the head
// is added right after them. With empty headers the head ends after the Host line.
std::string post(std::string headers, std::string body) {
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

TEST(SignalRequest, EachRequestGetsItsStatusAndOnlyAcceptedOnesASignal) {
  const std::string json = R"({"symbol":"BTCUSDT","side":"buy"})";
  // The payload is parsed and written anew, not passed through: side comes before symbol here, the
  // other way round from the request.
  const std::string emitted = R"({"side":"buy","symbol":"BTCUSDT"})";
  // Some rows fix the order of the checks. Origin on a GET gives forbidden, so the browser headers
  // are looked at before the method, and a body that is not JSON gives unauthorized when the
  // secret is missing, so the secret comes before the body. A length that cannot be used, such as
  // 18446744073709551616, which is 2^64, counts as absent: reading then ends with the chunk that
  // completes the head, and the body is whatever came along with it.
  const std::vector<Case> cases = {
      {"a GET with the right secret",
       {"GET / HTTP/1.1\r\nX-Signal-Secret: v\r\n\r\n"},
       "v",
       SignalStatus::method_not_allowed,
       "",
       1},
      {"lower-case method",
       {"post / HTTP/1.1\r\n\r\n{}"},
       "",
       SignalStatus::method_not_allowed,
       "",
       1},
      {"no secret line",
       {post("Content-Length: 2\r\n", "{}")},
       "v",
       SignalStatus::unauthorized,
       "",
       1},
      {"no blank after the colon",
       {post("x-signal-secret:v\r\nContent-Length: 2\r\n", "{}")},
       "v",
       SignalStatus::unauthorized,
       "",
       1},
      {"two blanks after the colon",
       {post("x-signal-secret:  v\r\nContent-Length: 2\r\n", "{}")},
       "v",
       SignalStatus::unauthorized,
       "",
       1},
      {"wrong secret",
       {post("X-Signal-Secret: w\r\nContent-Length: 2\r\n", "{}")},
       "v",
       SignalStatus::unauthorized,
       "",
       1},
      {"a secret with a blank around it never matches",
       {post("X-Signal-Secret:  v \r\nContent-Length: 2\r\n", "{}")},
       " v ",
       SignalStatus::unauthorized,
       "",
       1},
      {"letter case and blanks around the line",
       {post("  X-SIGNAL-SECRET: V  \r\nContent-Length: 2\r\n", "{}")},
       "v",
       SignalStatus::ok,
       "{}",
       1},
      {"a secret line in the body does not count",
       {post("Content-Length: 20\r\n", "X-Signal-Secret: v\r\n")},
       "v",
       SignalStatus::unauthorized,
       "",
       1},
      {"a length with one plus, body in a second read",
       {post("Content-Length: +" + std::to_string(json.size()) + "\r\n", ""), json},
       "",
       SignalStatus::ok,
       emitted,
       2},
      {"the body split over three reads",
       {post("Content-Length: " + std::to_string(json.size()) + "\r\n", "{\"sym"),
        "bol\":\"BTCUSDT\",", "\"side\":\"buy\"}"},
       "",
       SignalStatus::ok,
       emitted,
       3},
      {"a negative length counts as none",
       {post("Content-Length: -1\r\n", ""), json},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"two pluses count as none",
       {post("Content-Length: ++2\r\n", ""), "{}"},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"a length that overflows counts as none",
       {post("Content-Length: 18446744073709551616\r\n", ""), "{}"},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"the last length line wins",
       {post("Content-Length: 999\r\nContent-Length: 2\r\n", "{}"), "never read"},
       "",
       SignalStatus::ok,
       "{}",
       1},
      {"no length, body in a later read",
       {post("", ""), "{}"},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"no length, body in the same read", {post("", "[1,2]")}, "", SignalStatus::ok, "[1,2]", 1},
      {"the head end split between reads",
       {"POST / HTTP/1.1\r\nContent-Length: 2\r", "\n\r\n{}"},
       "",
       SignalStatus::ok,
       "{}",
       2},
      {"JSON then text",
       {post("Content-Length: 6\r\n", "{} abc")},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"JSON then JSON",
       {post("Content-Length: 4\r\n", "{}{}")},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"JSON among blank lines",
       {post("Content-Length: 8\r\n", "\r\n\r\n{}\r\n")},
       "",
       SignalStatus::ok,
       "{}",
       1},
      {"a plain string",
       {post("Content-Length: 4\r\n", "\"hi\"")},
       "",
       SignalStatus::ok,
       "\"hi\"",
       1},
      {"bytes past the length still count",
       {post("Content-Length: 2\r\n", "{}x")},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"an empty body", {post("Content-Length: 0\r\n", "")}, "", SignalStatus::bad_request, "", 1},
      {"the stream ends before the head does",
       {"POST / HTTP/1.1\r\n"},
       "",
       SignalStatus::bad_request,
       "",
       1},
      {"Origin null, right secret",
       {post("Origin: null\r\nX-Signal-Secret: v\r\n", "{}")},
       "v",
       SignalStatus::forbidden,
       "",
       1},
      {"Origin on a GET",
       {"GET / HTTP/1.1\r\norigin: http://evil.example\r\n\r\n"},
       "",
       SignalStatus::forbidden,
       "",
       1},
      {"Sec-Fetch-Site",
       {post("Sec-Fetch-Site: cross-site\r\n", "{}")},
       "",
       SignalStatus::forbidden,
       "",
       1},
      {"Sec-Fetch-Mode alone",
       {post("SEC-FETCH-MODE: no-cors\r\n", "{}")},
       "",
       SignalStatus::forbidden,
       "",
       1},
      {"a header that merely ends in origin",
       {post("X-Origin: a\r\n", "{}")},
       "",
       SignalStatus::ok,
       "{}",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t read = 0;
    const auto request = read_chunks(c.chunks, read);
    EXPECT_EQ(read, c.chunks_read);
    // The decision is made even when the stream ended too soon, so incomplete requests need a
    // status as well.
    const auto decision = decide_signal_request(request, c.secret);
    EXPECT_EQ(decision.status, c.status);
    // Checked on every row, so a refusal that still carried a signal would fail, as would an
    // accepted request that lost its payload.
    EXPECT_EQ(decision.signal ? json::to_json(*decision.signal) : "", c.signal);
  }
}

TEST(SignalRequest, ReadingStopsPastTheCapAndTheBodyIsCut) {
  // An 80,000-byte JSON string: the reader stops after the chunk that passes 73,728 bytes, and
  // the decision sees at most 65,536 bytes of body, an unterminated string.
  const std::string body = "\"" + std::string(79'998, 'a') + "\"";
  // The declared length is true: 79,998 letters and two quotes make 80,000 bytes. Only the cap can
  // therefore stop the reading before the whole request is in.
  const std::string whole = post("Content-Length: 80000\r\n", body);
  SignalRequest request;
  std::size_t reads = 0;
  // Cuts the request into pieces of the read size, as a socket loop would; substr shortens the
  // last one by itself.
  for (std::size_t at = 0; at < whole.size(); at += kReadChunk) {
    ++reads;
    if (!request.take(std::string_view(whole).substr(at, kReadChunk))) break;
  }
  // The chunk that crosses the cap is kept whole, so the stored bytes pass the cap by one chunk at
  // most.
  EXPECT_GT(request.bytes().size(), kMaxRequestBytes);
  EXPECT_LE(request.bytes().size(), kMaxRequestBytes + kReadChunk);
  // After kMaxRequestBytes / kReadChunk full chunks the size is exactly at the cap, which is not
  // yet past it, so one more is read. This count needs the cap to be a multiple of the chunk size.
  EXPECT_EQ(reads, kMaxRequestBytes / kReadChunk + 1);
  // The cut takes away the closing quote, so what is left no longer parses.
  EXPECT_EQ(decide_signal_request(request, "").status, SignalStatus::bad_request);

  // The same cap on a body that is valid JSON within its first 65,536 bytes followed by blanks.
  const std::string padded = post("", "{}" + std::string(70'000, ' '));
  // Here the cap on the whole request is not what ends the reading: 40 bytes of head and 70,002 of
  // body make 70,042, below 73,728. take returns false because no length is given. Only the body
  // is over its own limit, and the cut removes nothing but blanks.
  SignalRequest spaced;
  EXPECT_FALSE(spaced.take(padded));
  EXPECT_EQ(decide_signal_request(spaced, "").status, SignalStatus::ok);
}

TEST(SignalRequest, RepliesAreExactBytes) {
  // The length must match the body byte for byte: {"ok":true} has 11 bytes and {"ok":false} has
  // 12. Changing either body means changing its length too.
  EXPECT_EQ(signal_reply(SignalStatus::ok),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: 11\r\n\r\n{\"ok\":true}");
  const std::vector<std::pair<SignalStatus, std::string>> refusals = {
      {SignalStatus::bad_request, "400 Bad Request"},
      {SignalStatus::unauthorized, "401 Unauthorized"},
      {SignalStatus::forbidden, "403 Forbidden"},
      {SignalStatus::method_not_allowed, "405 Method Not Allowed"},
  };
  // Refusals differ only in their status line; the body does not tell the sender more than that.
  for (const auto& [status, line] : refusals) {
    EXPECT_EQ(signal_reply(status),
              "HTTP/1.1 " + line +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                  "Content-Length: 12\r\n\r\n{\"ok\":false}");
  }
}

}  // namespace
}  // namespace ht::signals::signal_request_test
