// Serving the pages: every window loads the interface document and its bundle from the packed
// table, unpacking them per request.
#include <benchmark/benchmark.h>

#include "app/app_config.h"
#include "app/assets.h"

namespace {

void BM_AnswerDocument(benchmark::State& state) {
  const auto policy = ht::document_policy(ht::content_policy(ht::EndpointTable::defaults()));
  for (auto _ : state) {
    auto response = ht::answer_page_request(ht::embedded_assets(), "/index.html", policy);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_AnswerDocument);

void BM_FindAsset(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ht::find_asset(ht::embedded_assets(), "/index.html"));
  }
}
BENCHMARK(BM_FindAsset);

}  // namespace
