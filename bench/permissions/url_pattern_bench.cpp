// URL Pattern worst cases: nested quantifiers, long values against a wildcard host, values at the
// input bound, and patterns at the length cap. Goal: microseconds per match for the shapes a
// backtracking engine could not finish.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/permissions/url_pattern.h"
#include "platform/permissions/url_pattern_regexp.h"
#include "platform/url/url.h"

namespace {

using halvix::permissions::kMaxUrlPatternLength;
using halvix::permissions::UrlPattern;
using halvix::permissions::urlpattern::kMaxRegexpInputLength;

UrlPattern pattern(const std::string& text) {
  auto p = UrlPattern::create(text);
  if (!p) std::abort();
  return *p;
}

halvix::url::Url address(const std::string& text) {
  auto u = halvix::url::parse_url(text);
  if (!u) std::abort();
  return *u;
}

// test() on a parsed address: what the fetch scope check pays.
void run_test(benchmark::State& state, const std::string& pattern_text, const std::string& input) {
  const UrlPattern p = pattern(pattern_text);
  const auto u = address(input);
  for (auto _ : state) benchmark::DoNotOptimize(p.test(u));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// exec() with the groups extracted, from the address text.
void run_exec(benchmark::State& state, const std::string& pattern_text, const std::string& input) {
  const UrlPattern p = pattern(pattern_text);
  for (auto _ : state) {
    auto r = p.exec(input);
    if (!r) state.SkipWithError("exec failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

const std::string kNested = "https://h.example/x**y";
std::string x_then_a(std::size_t n) { return "https://h.example/x" + std::string(n, 'a'); }
// The longest pathname the engine still reads: "/x", the run and one more character.
const std::size_t kLongestRun = kMaxRegexpInputLength - 3;

void BM_NestedQuantifier24Test(benchmark::State& s) { run_test(s, kNested, x_then_a(24)); }
void BM_NestedQuantifier24Exec(benchmark::State& s) { run_exec(s, kNested, x_then_a(24)); }
void BM_NestedQuantifierAtBoundTest(benchmark::State& s) { run_test(s, kNested, x_then_a(kLongestRun) + "z"); }
void BM_NestedQuantifierAtBoundExec(benchmark::State& s) { run_exec(s, kNested, x_then_a(kLongestRun) + "y"); }
void BM_NestedGroupsAtBoundExec(benchmark::State& s) {
  run_exec(s, "https://h.example/x:a*:b*y", x_then_a(kLongestRun) + "y");
}
// JavaScript's classes written out for the engine ("." and \s, \S, \W as explicit ranges) make a
// larger program than RE2's own: the same nesting, at the bound.
const std::string kJsClasses = R"(https://h.example/x([\s\S]*\W*.*\p{L}*)*y)";
void BM_JsClassesAtBoundTest(benchmark::State& s) { run_test(s, kJsClasses, x_then_a(kLongestRun) + "z"); }
void BM_JsClassesAtBoundExec(benchmark::State& s) { run_exec(s, kJsClasses, x_then_a(kLongestRun) + "y"); }
BENCHMARK(BM_JsClassesAtBoundTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsClassesAtBoundExec)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_NestedQuantifier24Test);
BENCHMARK(BM_NestedQuantifier24Exec);
BENCHMARK(BM_NestedQuantifierAtBoundTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedQuantifierAtBoundExec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedGroupsAtBoundExec)->Unit(benchmark::kMicrosecond);

const std::string kWildcardHost = "https://*.h.example/*";
void BM_WildcardHostTypical(benchmark::State& s) { run_test(s, kWildcardHost, "https://app.h.example/api/v1"); }
void BM_WildcardHost100kTest(benchmark::State& s) {
  run_test(s, kWildcardHost, "https://" + std::string(100000, 'a') + ".h.example/");
}
void BM_WildcardHostAtBoundExec(benchmark::State& s) {
  run_exec(s, kWildcardHost, "https://" + std::string(kMaxRegexpInputLength - 10, 'a') + ".h.example/");
}
BENCHMARK(BM_WildcardHostTypical);
BENCHMARK(BM_WildcardHost100kTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WildcardHostAtBoundExec)->Unit(benchmark::kMicrosecond);

// Making a pattern: a literal at the cap, and 1 MB of groups (refused by its length).
void BM_CreateLiteralAtCap(benchmark::State& state) {
  const std::string text = "https://h.example/" + std::string(kMaxUrlPatternLength - 18, 'p');
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::create(text));
}
void BM_CreateGroupsAtCap(benchmark::State& state) {
  std::string text = "https://h.example";
  for (int i = 0; text.size() + 8 < kMaxUrlPatternLength; ++i) text += "/:g" + std::to_string(i);
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::create(text));
}
void BM_CreateMegabyteOfGroups(benchmark::State& state) {
  std::string text = "https://h.example";
  for (int i = 0; text.size() < (1 << 20); ++i) text += "/:g" + std::to_string(i);
  for (auto _ : state) benchmark::DoNotOptimize(UrlPattern::create(text));
}
BENCHMARK(BM_CreateLiteralAtCap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateGroupsAtCap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateMegabyteOfGroups)->Unit(benchmark::kMicrosecond);

}  // namespace
