// First-run address and marker.
#include "lib/first_run.h"

#include <algorithm>

#include "lib/host_rules.h"
#include "platform/core/system.h"

namespace halvix::shell {

// Decodes with url::decode_query, then removes every pair whose name is exactly "utm_medium" and
// keeps the rest in their order, so the value appended later is never preceded or doubled by a
// configured one.
std::vector<url::QueryPair> query_pairs_except_utm_medium(std::string_view query) {
  auto pairs = url::decode_query(query);
  std::erase_if(pairs, [](const url::QueryPair& p) { return p.name == "utm_medium"; });
  return pairs;
}

// Reads plugins["desktop-web"].firstRun; a missing layer or a wrong JSON type at any step gives
// none rather than an error.
std::optional<url::Url> build_first_run_url(const platform::BuiltInContext& context, const url::Url& app_url) {
  const auto& plugins = context.config.plugins;
  const auto settings = plugins.find("desktop-web");
  if (settings == plugins.end() || !settings->second.is_object()) return std::nullopt;
  const auto member = settings->second.find("firstRun");
  if (member == settings->second.end() || !member->is_string()) return std::nullopt;

  auto address = url::parse_url(member->get_ref<const std::string&>());
  // A parse failure or a scheme other than https also gives none; is_allowed_in_app then limits
  // the page to what the main window may show for this app address.
  if (!address || address->scheme() != "https") return std::nullopt;
  if (!is_allowed_in_app(*address, app_url)) return std::nullopt;

  // An address without a query decodes as the empty text; the query is then cleared and rebuilt,
  // so "a=1&utm_medium=x" ends as pairs a=1 then utm_medium=mac.
  const auto pairs = query_pairs_except_utm_medium(url::url_query(*address).value_or(""));
  auto rewriter = url::rewrite_query(*address);
  rewriter.clear();
  for (const auto& p : pairs) rewriter.append_pair(p.name, p.value);
  rewriter.append_pair("utm_medium", "mac");
  rewriter.finish();
  return std::move(*address);
}

void run_first_run_step(const platform::AppHandle& app, const url::Url& app_url,
                        platform::WindowSettings& main_settings) {
  // Without a config folder nothing is decided or written, and main_settings keeps its configured
  // url.
  auto folder = platform::app_config_folder(app);
  if (!folder) return;
  const auto marker = platform::join_path(*folder, ".first-run-done");
  const auto state = platform::join_path(*folder, ".window-state.json");

  // A window-state file means an earlier run, from before the marker existed.
  const bool state_exists = platform::path_exists(state);
  const bool marker_exists = platform::path_exists(marker);
  // The start url is replaced only when neither file exists; when build_first_run_url gives none,
  // the configured url stays.
  if (!state_exists && !marker_exists)
    if (auto first_run = build_first_run_url(platform::app_context(app), app_url))
      main_settings.url = std::move(*first_run);

  // The marker is written whether or not a first-run page was used, so a start with only the
  // window-state file present still gets a marker.
  if (!platform::path_exists(marker)) {
    // Failures leave the first-run page to show again next time; nothing else depends on them.
    (void)platform::make_directories(*folder);
    (void)platform::write_file(marker, "1");
  }
}

}  // namespace halvix::shell
