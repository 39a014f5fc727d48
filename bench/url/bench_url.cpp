// Parses per second for the addresses the shell handles most (app pages, sign-in, relative links),
// and the time for a hostile one.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/url/url.h"

namespace {

using halvix::url::parse_url;

constexpr const char* kAppPage = "https://app.halvix.cloud/path/to/page?x=1&y=two#frag";
constexpr const char* kSignIn =
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=1234567890-abcdefghij.apps.googleusercontent.com"
    "&redirect_uri=https%3A%2F%2Fapp.halvix.cloud%2Fcb&scope=openid%20email&response_type=code&state=af0ifjsldkj";

void BM_ParseAppPage(benchmark::State& state) {
  for (auto _ : state) {
    auto url = parse_url(kAppPage);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAppPage);

void BM_ParseSignIn(benchmark::State& state) {
  for (auto _ : state) {
    auto url = parse_url(kSignIn);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSignIn);

void BM_ParseMix(benchmark::State& state) {
  static const char* const kAddresses[] = {
      kAppPage,
      kSignIn,
      "https://app.halvix.cloud/",
      "https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop",
      "https://checkout.stripe.com/c/pay/cs_live_a1b2c3#fidkdWxOYHwnPyd1blpxYHZxWjA0",
      "halvix://localhost/index.html",
      "about:blank",
      "mailto:support@halvix.cloud?subject=Hello%20there",
      "https://hlv-desktop-releases.s3.eu-west-1.amazonaws.com/hlv-desktop/latest.json",
  };
  std::size_t i = 0;
  for (auto _ : state) {
    auto url = parse_url(kAddresses[i]);
    benchmark::DoNotOptimize(url);
    i = (i + 1) % std::size(kAddresses);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMix);

void BM_ParseRelativeLink(benchmark::State& state) {
  const auto base = parse_url(kAppPage);
  for (auto _ : state) {
    auto url = parse_url("../settings/profile?tab=billing", &base.value());
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRelativeLink);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    auto url = parse_url("https://b\xC3\xBC" "cher.example/katalog?q=1");
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInternationalHost);

// A hostile page's address: a 1 MB host of 350,000 non-ASCII labels must cost linear time.
void BM_ParseManyLabelHost(benchmark::State& state) {
  std::string address = "https://";
  for (int i = 0; i < 350000; ++i) address += "\xC3\xA9.";
  address += "/";
  for (auto _ : state) {
    auto url = parse_url(address);
    if (!url) state.SkipWithError(url.error_text().c_str());
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}
BENCHMARK(BM_ParseManyLabelHost)->Unit(benchmark::kMillisecond);

// A 1 MB single label of combining marks, which ICU would sort in quadratic time: refused at once.
void BM_ParseLongMarkRunHost(benchmark::State& state) {
  std::string address = "https://a";
  for (int i = 0; i < 500000; ++i) address += "\xCC\x81\xCC\xA3";
  address += "/";
  for (auto _ : state) {
    auto url = parse_url(address);
    if (url) state.SkipWithError("a 1 MB label of marks was accepted");
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}
BENCHMARK(BM_ParseLongMarkRunHost)->Unit(benchmark::kMillisecond);

// 256 KB of marks of two classes with U+00AD between them: short runs in the input, one run of
// 65,536 marks once ICU maps U+00AD to nothing (ICU alone: 1.8 s here). Goal: refused in under 50 ms.
void BM_ParseIgnorableJoinedMarkRunHost(benchmark::State& state) {
  std::string address = "https://a";
  for (int i = 0; i < 32768; ++i) address += "\xCC\x81\xC2\xAD\xCC\xA3\xC2\xAD";
  address += ".example/";
  for (auto _ : state) {
    auto url = parse_url(address);
    if (url) state.SkipWithError("a 256 KB run of joined marks was accepted");
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}
BENCHMARK(BM_ParseIgnorableJoinedMarkRunHost)->Unit(benchmark::kMillisecond);

}  // namespace
