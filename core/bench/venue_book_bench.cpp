// One OKX, Bybit and Bitget book update decoded and applied to a live book, with the venue's
// continuity check (sequence, checksum where the venue sends one, crossing) and without it, in
// the same run, printed side by side with their ratio: the price of never painting a wrong book.
// The updates change five levels a side of a 200-level book (Bybit: its 50).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "book/venue_book_sync.h"
#include "feed/venue_feed.h"

namespace ht {
namespace {

// A 200-level book a side, then updates of five levels each with the venue's sequence fields.
struct Venue {
  const VenueFeed* adapter;
  BookRule rule;
  std::string (*frame)(bool snapshot, int seq, const std::string& bids, const std::string& asks,
                       std::int32_t checksum);
};

std::string rows(int from, int count, int seq) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += fmt::format(R"(["{}.5","{}.250"])", from + i, 1 + (seq + i) % 7);
  }
  return out + "]";
}

std::string okx(bool snapshot, int seq, const std::string& b, const std::string& a,
                std::int32_t checksum) {
  return fmt::format(
      R"({{"arg":{{"channel":"books","instId":"BTC-USDT-SWAP"}},"action":"{}","data":[{{"asks":{},"bids":{},"ts":"1","checksum":{},"prevSeqId":{},"seqId":{}}}]}})",
      snapshot ? "snapshot" : "update", a, b, checksum, snapshot ? -1 : seq - 1, seq);
}
std::string bybit(bool snapshot, int seq, const std::string& b, const std::string& a,
                  std::int32_t) {
  return fmt::format(
      R"({{"topic":"orderbook.50.BTCUSDT","type":"{}","ts":1,"data":{{"s":"BTCUSDT","b":{},"a":{},"u":{},"seq":1}}}})",
      snapshot ? "snapshot" : "delta", b, a, seq);
}
std::string bitget(bool snapshot, int seq, const std::string& b, const std::string& a,
                   std::int32_t checksum) {
  return fmt::format(
      R"({{"action":"{}","arg":{{"instType":"USDT-FUTURES","channel":"books","instId":"BTCUSDT"}},"data":[{{"asks":{},"bids":{},"checksum":{},"seq":{},"ts":"1"}}]}})",
      snapshot ? "snapshot" : "update", a, b, checksum, seq);
}

// One pass over the updates, each decoded and applied, with the check or without it; its time.
double pass(const Venue& v, const std::vector<std::string>& frames, const std::string& first,
            bool checked) {
  LocalBook book;
  VenueBookSync sync(v.rule, 1, v.rule == BookRule::bybit ? 50 : 0);
  auto snapshot = v.adapter->parse_book(first);
  sync.on_message(*snapshot, book);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& text : frames) {
    auto update = v.adapter->parse_book(text);
    if (checked) {
      benchmark::DoNotOptimize(sync.on_message(*update, book));
    } else {
      benchmark::DoNotOptimize(book.apply_levels(update->bids, update->asks, false));
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both forms in turn in every iteration, so that the machine's load weighs on them alike: the
// time per update of each, and their ratio.
void run(benchmark::State& state, const Venue& v) {
  const int depth = v.rule == BookRule::bybit ? 50 : 200;
  // Each frame carries the checksum of the book it leaves (OKX's older form and Bitget send
  // one), so that the check computes and compares it as it would live.
  LevelTexts texts;
  const auto with_checksum = [&](bool snapshot, int seq, const std::string& b,
                                 const std::string& a) {
    auto update = v.adapter->parse_book(v.frame(snapshot, seq, b, a, 0));
    if (snapshot) texts.clear();
    texts.apply(update->bids, update->bid_texts, update->asks, update->ask_texts);
    return v.frame(snapshot, seq, b, a, v.rule == BookRule::bybit ? 0 : texts.checksum());
  };
  const std::string first =
      with_checksum(true, 1000, rows(1000 - depth, depth, 0), rows(1001, depth, 0));
  std::vector<std::string> frames;
  for (int seq = 1001; seq < 1001 + 256; ++seq) {
    frames.push_back(with_checksum(false, seq, rows(1000 - depth + seq % 40, 5, seq),
                                   rows(1001 + seq % 40, 5, seq)));
  }
  double checked = 0;
  double unchecked = 0;
  for (auto _ : state) {
    const double with = pass(v, frames, first, true);
    const double without = pass(v, frames, first, false);
    checked += with;
    unchecked += without;
    state.SetIterationTime(with + without);
  }
  const double n = static_cast<double>(state.iterations() * frames.size());
  state.counters["checked_ns"] = checked / n * 1e9;
  state.counters["unchecked_ns"] = unchecked / n * 1e9;
  state.counters["ratio"] = unchecked > 0 ? checked / unchecked : 0;
}

const OkxFeed kOkx;
const BybitFeed kBybit;
const BitgetFeed kBitget;

void BM_OkxUpdate(benchmark::State& s) { run(s, {&kOkx, BookRule::okx, okx}); }
void BM_BybitUpdate(benchmark::State& s) { run(s, {&kBybit, BookRule::bybit, bybit}); }
void BM_BitgetUpdate(benchmark::State& s) { run(s, {&kBitget, BookRule::bitget, bitget}); }
BENCHMARK(BM_OkxUpdate)->UseManualTime();
BENCHMARK(BM_BybitUpdate)->UseManualTime();
BENCHMARK(BM_BitgetUpdate)->UseManualTime();

}  // namespace
}  // namespace ht
