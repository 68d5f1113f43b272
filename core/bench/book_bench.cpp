// The hot path of a Binance feed on real recorded frames (shared/data/recorded): decoding a
// depth frame and applying it to the local book, loading a 1000-level snapshot, and writing a
// book delta payload. Each figure comes with a plain JSON parse of the same text as the yard
// stick. Goals: decode + apply of a 100-level diff at a median of 3 us or less, a 2 x 1000-level
// snapshot load at 200 us or less, a 50-level delta payload at 20 us or less. The OKX feed's
// decode + apply of one recorded books update runs in the same program, its median beside the
// Binance diff's: goal 5 us or less.
//
// The recorded frames' decode + apply also runs, frame by frame in the same pass, as a plain
// reference: simdjson's on-demand parse of the same text applied to a flat sorted array per side.
// Goal: ours at 1.1 x the reference's median or less.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/feed/recorded_frames.h"
#include "book/local_book.h"
#include "feed/binance_frame.h"
#include "feed/depth_snapshot.h"
#include "feed/payloads.h"
#include "feed/venue_feed.h"
#include "wire/json_text.h"

namespace ht {
namespace {

constexpr const char* kSymbol = "SUSHIUSDT";

std::string futures_snapshot_body() {
  for (const auto& reply : recorded::rest_replies("BINANCE_FUTURES.http.0.0")) {
    if (recorded::url_symbol(reply.url) == kSymbol) return reply.body;
  }
  throw std::runtime_error("no SUSHIUSDT snapshot in " + recorded::dir());
}

std::string spot_snapshot_body() {
  const auto replies = recorded::rest_replies("BINANCE.http.0.0");
  if (replies.empty()) throw std::runtime_error("no spot snapshot in " + recorded::dir());
  return replies.front().body;
}

std::vector<std::string> futures_depth_frames() {
  std::vector<std::string> frames;
  for (auto& frame : recorded::ws_frames("BINANCE_FUTURES.ws.1.0")) {
    if (frame.text.find("\"sushiusdt@depth") != std::string::npos) {
      frames.push_back(std::move(frame.text));
    }
  }
  if (frames.empty()) throw std::runtime_error("no depth frames in " + recorded::dir());
  return frames;
}

DepthSnapshot futures_snapshot() {
  auto snapshot = depth_snapshot_from_body(futures_snapshot_body(), true);
  if (!snapshot.ok()) throw std::runtime_error(snapshot.error());
  return std::move(*snapshot);
}

// What the feed loop does with one depth frame, short of locking and emitting: the event is read
// into the feed's one diff, whose vectors it keeps from frame to frame.
DiffOutcome decode_and_apply(const std::string& text, LocalBook& book) {
  static DepthDiff diff;
  auto event = decode_frame(text, &diff.bids, &diff.asks);
  if (!event.ok()) throw std::runtime_error(event.error());
  diff.u = event->u.value_or(0);
  diff.pu = event->pu.value_or(0);
  diff.U = event->U.value_or(0);
  return book.apply_diff(diff);
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The reference: one side of a book as a flat array sorted by price, and a depth frame read
// with simdjson's on-demand parser straight into it, under the same futures continuity rule.
class ReferenceBook {
 public:
  explicit ReferenceBook(const DepthSnapshot& snapshot) : last_u_(snapshot.id) {
    for (const Level& l : snapshot.bids) bids_.push_back(l);
    for (const Level& l : snapshot.asks) asks_.push_back(l);
    const auto by_price = [](const Level& a, const Level& b) { return a.price < b.price; };
    std::sort(bids_.begin(), bids_.end(), by_price);
    std::sort(asks_.begin(), asks_.end(), by_price);
  }

  // False when the frame does not parse or breaks the chain (the recorded chain never does once
  // the first frame has bridged the snapshot).
  bool apply(const simdjson::padded_string& text) {
    auto doc = parser_.iterate(text);
    auto data = doc["data"];
    std::uint64_t U = 0;
    std::uint64_t u = 0;
    std::uint64_t pu = 0;
    if (data["U"].get(U) || data["u"].get(u) || data["pu"].get(pu)) return false;
    if (u <= last_u_) return true;
    if (bridged_ && pu != last_u_) return false;
    if (!bridged_ && U > last_u_ + 1) return false;
    bridged_ = true;
    last_u_ = u;
    return side(data["b"], bids_) && side(data["a"], asks_);
  }

 private:
  static bool side(simdjson::simdjson_result<simdjson::ondemand::value> rows, Levels& book) {
    simdjson::ondemand::array array;
    if (rows.get(array)) return false;
    for (auto row : array) {
      double values[2];
      int n = 0;
      for (auto cell : row.get_array()) {
        std::string_view text;
        if (cell.get(text)) return false;
        if (n < 2) std::from_chars(text.data(), text.data() + text.size(), values[n]);
        ++n;
      }
      const auto at = std::lower_bound(book.begin(), book.end(), values[0],
                                       [](const Level& l, double p) { return l.price < p; });
      const bool found = at != book.end() && at->price == values[0];
      if (values[1] == 0) {
        if (found) book.erase(at);
      } else if (found) {
        at->qty = values[1];
      } else {
        book.insert(at, Level{values[0], values[1]});
      }
    }
    return true;
  }

  simdjson::ondemand::parser parser_;
  Levels bids_;
  Levels asks_;
  std::uint64_t last_u_;
  bool bridged_ = false;
};

// Every recorded depth frame of one symbol, in order, against its recorded snapshot, each frame
// decoded and applied by ours and then by the reference in the same pass, so that both meet the
// same moment of a shared machine. The books are rebuilt outside the timed part before each pass.
void BM_DecodeApply_RecordedFrames(benchmark::State& state) {
  const auto frames = futures_depth_frames();
  std::vector<simdjson::padded_string> padded;
  for (const auto& text : frames) padded.emplace_back(text);
  const DepthSnapshot snapshot = futures_snapshot();
  std::vector<double> per_frame;
  std::vector<double> reference_per_frame;
  std::size_t levels = 0;
  for (const auto& text : frames) {
    auto event = decode_frame(text);
    levels += depth_event_levels(event->b).size() + depth_event_levels(event->a).size();
  }
  for (auto _ : state) {
    LocalBook book(false);
    book.apply_snapshot(snapshot);
    ReferenceBook reference(snapshot);
    double total = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(decode_and_apply(frames[i], book));
      const auto ours_end = Clock::now();
      const bool applied = reference.apply(padded[i]);
      const auto reference_end = Clock::now();
      if (!applied) {
        state.SkipWithError("the reference did not apply a recorded frame");
        return;
      }
      const double took = seconds_between(start, ours_end);
      total += took;
      if (per_frame.size() < 1000000) {
        per_frame.push_back(took);
        reference_per_frame.push_back(seconds_between(ours_end, reference_end));
      }
    }
    state.SetIterationTime(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["levels_per_frame"] = static_cast<double>(levels) / frames.size();
  const double ours = median(per_frame) * 1e6;
  const double reference = median(reference_per_frame) * 1e6;
  state.counters["median_us_per_frame"] = ours;
  state.counters["reference_median_us"] = reference;
  state.counters["ratio"] = ours / reference;
  state.counters["goal_ratio"] = 1.1;
}
BENCHMARK(BM_DecodeApply_RecordedFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RawParse_RecordedFrames(benchmark::State& state) {
  const auto frames = futures_depth_frames();
  for (auto _ : state) {
    for (const auto& text : frames) benchmark::DoNotOptimize(boost::json::parse(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_RawParse_RecordedFrames)->Unit(benchmark::kMicrosecond);

// A 100-level diff made of real levels: the recorded diffs of one symbol merged (latest qty per
// price) until 100 levels are reached, and a second diff that puts those prices back to the
// snapshot's quantities (0 where the snapshot had none). Applied in turn, each is a real mix of
// inserts, removals and changes near the top of a 2 x 1000-level book.
class HundredLevelDiffs {
 public:
  HundredLevelDiffs() {
    const DepthSnapshot snapshot = futures_snapshot();
    std::map<double, double> bids;
    std::map<double, double> asks;
    for (const auto& text : futures_depth_frames()) {
      auto event = decode_frame(text);
      for (const Level& l : depth_event_levels(event->b)) bids[l.price] = l.qty;
      for (const Level& l : depth_event_levels(event->a)) asks[l.price] = l.qty;
      if (bids.size() + asks.size() >= 100) break;
    }
    const auto restore = [](const std::map<double, double>& changed, const Levels& book) {
      std::map<double, double> back;
      for (const auto& [price, qty] : changed) back[price] = 0;
      for (const Level& l : book) {
        if (back.count(l.price)) back[l.price] = l.qty;
      }
      return back;
    };
    levels_ = bids.size() + asks.size();
    frames_[0] = frame_text(bids, asks);
    frames_[1] = frame_text(restore(bids, snapshot.bids), restore(asks, snapshot.asks));
    first_id_ = snapshot.id + 1;
  }

  // Writes the next ids into frame i so that it continues the chain, and returns it.
  const std::string& next(int i) {
    const std::uint64_t U = next_id_;
    const std::uint64_t u = U + 4;
    patch(frames_[i], "\"U\":", U);
    patch(frames_[i], "\"u\":", u);
    patch(frames_[i], "\"pu\":", previous_u_);
    previous_u_ = u;
    next_id_ = u + 1;
    return frames_[i];
  }

  LocalBook fresh_book() {
    LocalBook book(false);
    book.apply_snapshot(futures_snapshot());
    next_id_ = first_id_;
    previous_u_ = first_id_;
    return book;
  }

  std::size_t levels() const { return levels_; }
  const std::string& text(int i) const { return frames_[i]; }

 private:
  static std::string frame_text(const std::map<double, double>& bids,
                                const std::map<double, double>& asks) {
    const auto side = [](const std::map<double, double>& levels) {
      std::string out = "[";
      for (const auto& [price, qty] : levels) {
        if (out.size() > 1) out += ',';
        out += "[\"";
        json_text::append_f64(out, price);
        out += "\",\"";
        json_text::append_f64(out, qty);
        out += "\"]";
      }
      return out + "]";
    };
    // Ids are written with twelve digits, as the recorded ones are, so they can be patched.
    return R"({"stream":"sushiusdt@depth@100ms","data":{"e":"depthUpdate","E":1626992741037,)"
           R"("T":1626992741024,"s":"SUSHIUSDT","U":100000000000,"u":100000000000,)"
           R"("pu":100000000000,"b":)" +
           side(bids) + ",\"a\":" + side(asks) + "}}";
  }

  static void patch(std::string& text, const char* key, std::uint64_t id) {
    const auto at = text.find(key) + std::char_traits<char>::length(key);
    std::string digits = std::to_string(id);
    digits.insert(0, 12 - std::min<std::size_t>(12, digits.size()), '1');
    text.replace(at, 12, digits, 0, 12);
  }

  std::string frames_[2];
  std::size_t levels_ = 0;
  std::uint64_t first_id_ = 0;
  std::uint64_t next_id_ = 0;
  std::uint64_t previous_u_ = 0;
};

void BM_DecodeApply_100LevelDiff(benchmark::State& state) {
  HundredLevelDiffs diffs;
  LocalBook book = diffs.fresh_book();
  std::vector<double> samples;
  int turn = 0;
  for (auto _ : state) {
    const std::string& text = diffs.next(turn);
    turn ^= 1;
    const auto start = Clock::now();
    const DiffOutcome outcome = decode_and_apply(text, book);
    const double took = seconds_between(start, Clock::now());
    if (outcome != DiffOutcome::Applied) {
      state.SkipWithError("the diff did not apply");
      break;
    }
    state.SetIterationTime(took);
    if (samples.size() < 1000000) samples.push_back(took);
  }
  state.counters["levels"] = static_cast<double>(diffs.levels());
  state.counters["median_us"] = median(samples) * 1e6;
}
BENCHMARK(BM_DecodeApply_100LevelDiff)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RawParse_100LevelDiff(benchmark::State& state) {
  HundredLevelDiffs diffs;
  diffs.fresh_book();
  const std::string text = diffs.next(0);
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
  state.counters["levels"] = static_cast<double>(diffs.levels());
}
BENCHMARK(BM_RawParse_100LevelDiff)->Unit(benchmark::kMicrosecond);

// The recorded OKX books of one instrument: its snapshot and its updates in order, each decoded
// by the OKX adapter and applied to the book as the venue feed loop does, short of locking and
// emitting. After the last update the snapshot is loaded again, outside the timing.
void BM_DecodeApply_OkxBooksUpdate(benchmark::State& state) {
  std::string snapshot;
  std::vector<std::string> updates;
  for (auto& frame : recorded::ws_frames("OKX.ws.1.0")) {
    if (frame.text.find(R"("channel":"books","instId":"BTC-USDT"})") == std::string::npos) continue;
    if (frame.text.find(R"("action":"snapshot")") != std::string::npos) {
      snapshot = std::move(frame.text);
    } else if (!snapshot.empty()) {
      updates.push_back(std::move(frame.text));
    }
  }
  if (snapshot.empty() || updates.empty()) {
    state.SkipWithError("no recorded OKX books of BTC-USDT");
    return;
  }
  const OkxFeed okx;
  LocalBook book;
  const auto load = [&] {
    const auto whole = okx.parse_book(snapshot);
    book.apply_levels(whole->bids, whole->asks, true);
  };
  load();
  std::vector<double> samples;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = updates[next];
    const auto start = Clock::now();
    auto update = okx.parse_book(text);
    if (update) book.apply_levels(update->bids, update->asks, update->snapshot);
    const double took = seconds_between(start, Clock::now());
    if (!update) {
      state.SkipWithError("a books update did not decode");
      break;
    }
    state.SetIterationTime(took);
    if (samples.size() < 1000000) samples.push_back(took);
    if (++next == updates.size()) {
      next = 0;
      load();
    }
  }
  state.counters["updates"] = static_cast<double>(updates.size());
  state.counters["median_us"] = median(samples) * 1e6;
}
BENCHMARK(BM_DecodeApply_OkxBooksUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What a snapshot fetch does once the reply's body is in: read it and load the book (the
// recorded SUSHIUSDT futures reply has 1000 levels on each side).
void BM_SnapshotLoad_2x1000(benchmark::State& state) {
  const std::string body = futures_snapshot_body();
  LocalBook book(false);
  for (auto _ : state) {
    auto snapshot = depth_snapshot_from_body(body, true);
    benchmark::DoNotOptimize(book.apply_snapshot(std::move(*snapshot)));
  }
  state.counters["levels"] = static_cast<double>(book.bids.size() + book.asks.size());
}
BENCHMARK(BM_SnapshotLoad_2x1000)->Unit(benchmark::kMicrosecond);

void BM_RawParse_Snapshot2x1000(benchmark::State& state) {
  const std::string body = futures_snapshot_body();
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(body));
}
BENCHMARK(BM_RawParse_Snapshot2x1000)->Unit(benchmark::kMicrosecond);

// The spot reply of the recordings with the longest texts (eight decimals on every number).
void BM_SnapshotLoad_Spot(benchmark::State& state) {
  const std::string body = spot_snapshot_body();
  LocalBook book(true);
  for (auto _ : state) {
    auto snapshot = depth_snapshot_from_body(body, false);
    benchmark::DoNotOptimize(book.apply_snapshot(std::move(*snapshot)));
  }
  state.counters["levels"] = static_cast<double>(book.bids.size() + book.asks.size());
}
BENCHMARK(BM_SnapshotLoad_Spot)->Unit(benchmark::kMicrosecond);

// A bookDelta of 25 bids and 25 asks from the recorded book, written into a fresh text as the
// emit tick does.
void BM_DeltaPayload_50Levels(benchmark::State& state) {
  const DepthSnapshot snapshot = futures_snapshot();
  BookMsg msg;
  msg.symbol = kSymbol;
  msg.venue = "binance";
  msg.bids.assign(snapshot.bids.begin(), snapshot.bids.begin() + 25);
  msg.asks.assign(snapshot.asks.begin(), snapshot.asks.begin() + 25);
  msg.seq = snapshot.id;
  msg.ts = 1626992741037;
  msg.emit_ts = 1626992741050;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    write_book_msg(text, msg);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DeltaPayload_50Levels)->Unit(benchmark::kMicrosecond);

void BM_RawParse_DeltaPayload50(benchmark::State& state) {
  const DepthSnapshot snapshot = futures_snapshot();
  BookMsg msg{kSymbol,
              "binance",
              Levels(snapshot.bids.begin(), snapshot.bids.begin() + 25),
              Levels(snapshot.asks.begin(), snapshot.asks.begin() + 25),
              1,
              2,
              3};
  std::string text;
  write_book_msg(text, msg);
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
}
BENCHMARK(BM_RawParse_DeltaPayload50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ht
