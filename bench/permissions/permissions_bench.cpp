// Cost of one access check, the same with the caller's address parsed, and of the scope checks.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/permissions/access_check.h"
#include "platform/permissions/scope_checks.h"
#include "platform/url/url.h"

namespace {

using namespace halvix::permissions;

// The tables are built once, on the first call, and the process aborts if building fails, so every
// benchmark here reads the same tables and only BM_BuildAccessTables pays for building them.
const AccessTables& tables() {
  static const auto built = [] {
    auto r = build_access_tables();
    if (!r) std::abort();
    return *r;
  }();
  return *built;
}

// Passed as both key fields of every request below, so the two keys in each request always agree.
constexpr std::string_view kKey = "a3f9c2d17b4e8f60a3f9c2d17b4e8f60";
// A caller on the shell's own scheme and host, used by the admit cases, scope setup and refuse
// case's counterpart.
const CallerAddress kLocal{"halvix://localhost/index.html", "halvix", "localhost", std::nullopt};
// An https caller, used only by the refuse case, so the same check runs with a page address
// outside the local scheme.
const CallerAddress kRemote{"https://app.halvix.cloud/", "https", "app.halvix.cloud", std::nullopt};

// The request is built inside the loop, so each timed iteration pays for building it as well as
// for check_access; both window fields are "main".
void run_check(benchmark::State& state, std::string_view command, const CallerAddress& caller) {
  const AccessTables& t = tables();
  for (auto _ : state) {
    auto decision = check_access(t, AccessRequest{kKey, kKey, command, "main", "main", caller});
    benchmark::DoNotOptimize(decision);
  }
}

void BM_AccessCheckAdmitWindowTitle(benchmark::State& s) { run_check(s, "plugin:window|title", kLocal); }
void BM_AccessCheckAdmitFetchTwoGrants(benchmark::State& s) { run_check(s, "plugin:http|fetch", kLocal); }
void BM_AccessCheckAdmitAppCommand(benchmark::State& s) { run_check(s, "orv_update_status", kLocal); }
void BM_AccessCheckRefuseRemote(benchmark::State& s) { run_check(s, "plugin:event|listen", kRemote); }
BENCHMARK(BM_AccessCheckAdmitWindowTitle);
BENCHMARK(BM_AccessCheckAdmitFetchTwoGrants);
BENCHMARK(BM_AccessCheckAdmitAppCommand);
BENCHMARK(BM_AccessCheckRefuseRemote);

// What the bridge pays per request: parse the page address, then check.
void BM_AccessCheckWithAddressParse(benchmark::State& state) {
  const AccessTables& t = tables();
  for (auto _ : state) {
    auto url = halvix::url::parse_url("halvix://localhost/index.html");
    // If the address fails to parse, the request carries no caller address instead of skipping the
    // check, so every iteration still times one parse and one check.
    auto decision = check_access(t, AccessRequest{kKey, kKey, "plugin:window|title", "main", "main",
                                                  url ? std::optional(caller_address(*url)) : std::nullopt});
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_AccessCheckWithAddressParse);

void BM_FetchScope(benchmark::State& state) {
  const AccessTables& t = tables();
  // The grants come from one admitted check outside the loop, so only the scope check is timed;
  // std::get throws if the command is refused for the local caller.
  auto decision = check_access(t, AccessRequest{kKey, kKey, "plugin:http|fetch", "main", "main", kLocal});
  const auto grants = std::get<Admitted>(decision).grants;
  for (auto _ : state) {
    auto r = check_fetch_scope(t, grants, "https://app.kestrovaplanner.cloud/api/v1/items?limit=20");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FetchScope);

void BM_OpenUrlScope(benchmark::State& state) {
  const AccessTables& t = tables();
  // Same setup as BM_FetchScope, for the opener command; the scope check then gets a mailto
  // address and no second value.
  auto decision = check_access(t, AccessRequest{kKey, kKey, "plugin:opener|open_url", "main", "main", kLocal});
  const auto grants = std::get<Admitted>(decision).grants;
  for (auto _ : state) {
    auto r = check_open_url_scope(t, grants, "mailto:someone@example.com", std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OpenUrlScope);

void BM_BuildAccessTables(benchmark::State& state) {
  for (auto _ : state) {
    auto r = build_access_tables();
    benchmark::DoNotOptimize(r);
  }
}
// Building is much heavier than one check, so this one alone reports microseconds.
BENCHMARK(BM_BuildAccessTables)->Unit(benchmark::kMicrosecond);

}  // namespace
