// Cost of one main-window navigation decision: parsing the address, then the host rules.
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/host_rules.h"

namespace {

using halvix::url::Url;

// The decision on_main_navigation takes, without the (rare) hand-off to the system browser.
bool decide(std::string_view text, const std::optional<Url>& app_url) {
  auto address = halvix::url::parse_url(text);
  if (!address.ok()) return false;
  const bool allowed = halvix::shell::may_navigate_in_place(address.value(), app_url);
  return allowed || halvix::shell::is_external_scheme(address.value());
}

// A new-window decision for an outside link: every host step runs, apex hosts included.
bool decide_in_app(std::string_view text, const std::optional<Url>& app_url) {
  auto address = halvix::url::parse_url(text);
  return address.ok() && halvix::shell::is_allowed_in_app(address.value(), app_url);
}

const std::optional<Url>& app_url() {
  static const std::optional<Url> app = halvix::url::parse_url("https://app.halvix.cloud/").value();
  return app;
}

void BM_MainNavigationAppPage(benchmark::State& state) {
  halvix::shell::host_tables();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decide("https://app.halvix.cloud/projects/42/board?view=week#card-7", app_url()));
  }
}
BENCHMARK(BM_MainNavigationAppPage);

void BM_InAppCheckOutsideLink(benchmark::State& state) {
  halvix::shell::host_tables();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decide_in_app("https://docs.example.com/guide/getting-started?ref=app", app_url()));
  }
}
BENCHMARK(BM_InAppCheckOutsideLink);

}  // namespace

BENCHMARK_MAIN();
