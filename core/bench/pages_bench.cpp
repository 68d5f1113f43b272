// Serving the pages: every window loads the interface document and its bundle from the packed
// table, unpacking them per request.
#include <benchmark/benchmark.h>

#include "app/app_config.h"
#include "app/assets.h"

namespace {

void BM_AnswerDocument(benchmark::State& state) {
  const auto endpoints = ht::EndpointTable::defaults();
  const auto head = ht::document_head(ht::content_policy(endpoints), ht::page_origins(endpoints));
  for (auto _ : state) {
    auto response = ht::answer_page_request(ht::embedded_assets(), "/index.html", head);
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
