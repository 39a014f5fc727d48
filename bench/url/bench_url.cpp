// Parses per second for the addresses the shell handles most (app pages, sign-in, relative links),
// and the time for a hostile one.
#include <benchmark/benchmark.h>

#include <cstdint>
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

// The worst 1 MB hosts for one long label or many long ones. Goal: each in under 0.3 s.
// A host of marks of two classes (which ICU sorts by insertion), 8192 to a run, runs of each label
// separated by a letter.
std::string mark_runs(int runs_per_label, int labels) {
  std::string host;
  for (int l = 0; l < labels; ++l) {
    if (l > 0) host += ".";
    for (int r = 0; r < runs_per_label; ++r) {
      host += "a";
      for (int i = 0; i < 4096; ++i) host += "\xCC\x81\xCC\xA3";
    }
  }
  return host;
}

void parse_host(benchmark::State& state, const std::string& host, bool valid) {
  const std::string address = "https://" + host + "/";
  for (auto _ : state) {
    auto url = parse_url(address);
    if (url.ok() != valid) state.SkipWithError(valid ? url.error_text().c_str() : "the host was accepted");
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}

// One label of 64 runs of 8192 marks (ICU alone: 2 s; it refuses the label only after sorting all).
void BM_ParseOneLabelOfMarkRunsHost(benchmark::State& state) { parse_host(state, mark_runs(64, 1), false); }
BENCHMARK(BM_ParseOneLabelOfMarkRunsHost)->Unit(benchmark::kMillisecond);

// The same marks over 64 labels.
void BM_ParseLabelsOfMarkRunsHost(benchmark::State& state) { parse_host(state, mark_runs(1, 64), false); }
BENCHMARK(BM_ParseLabelsOfMarkRunsHost)->Unit(benchmark::kMillisecond);

// Valid labels of 999 marks out of canonical order, at ICU's label limit: every run is sorted.
void BM_ParseMarkRunLabelsHost(benchmark::State& state) {
  std::string label = "a";
  for (int i = 0; i < 499; ++i) label += "\xCC\x81\xCC\xA3";
  label += "\xCC\x81";
  std::string host = label;
  while (host.size() + label.size() < (1U << 20)) host += "." + label;
  parse_host(state, host, true);
}
BENCHMARK(BM_ParseMarkRunLabelsHost)->Unit(benchmark::kMillisecond);

// Valid labels of 1000 distinct CJK letters: Punycode that rescans the label per letter is quadratic.
void BM_ParseDistinctLetterLabelsHost(benchmark::State& state) {
  std::string label;
  for (char32_t c = 0x4E00; c < 0x4E00 + 1000; ++c) {
    label += static_cast<char>(0xE0 | (c >> 12));
    label += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    label += static_cast<char>(0x80 | (c & 0x3F));
  }
  std::string host = label;
  while (host.size() + label.size() < (1U << 20)) host += "." + label;
  parse_host(state, host, true);
}
BENCHMARK(BM_ParseDistinctLetterLabelsHost)->Unit(benchmark::kMillisecond);

// One 1 MB label of distinct CJK letters, far over the label limit.
void BM_ParseOneLabelOfDistinctLettersHost(benchmark::State& state) {
  std::string host;
  for (std::uint32_t i = 0; host.size() < (1U << 20); ++i) {
    const std::uint32_t c = 0x4E00 + i % 20000;
    host += static_cast<char>(0xE0 | (c >> 12));
    host += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    host += static_cast<char>(0x80 | (c & 0x3F));
  }
  parse_host(state, host, false);
}
BENCHMARK(BM_ParseOneLabelOfDistinctLettersHost)->Unit(benchmark::kMillisecond);

}  // namespace
