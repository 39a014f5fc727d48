// The Halvix edition's built-in context, built from its embedded data files.
#include "config/builtin_context.h"

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/embedded.h"
#include "platform/permissions/access_tables.h"

// The four blobs compiled into the program: the edition's JSON text, the index page as stored for
// the asset table, the window icon's full-size pixels and its smaller sizes.
HALVIX_DECLARE_EMBEDDED(halvix_edition_json);
HALVIX_DECLARE_EMBEDDED(halvix_index_html_br);
HALVIX_DECLARE_EMBEDDED(halvix_window_icon_rgba);
HALVIX_DECLARE_EMBEDDED(halvix_window_icon_sizes_rgba);

namespace halvix::config {
namespace {

using nlohmann::json;

// A single entry, served under /index.html with its bytes exactly as embedded; nothing here
// decodes them.
const std::array<platform::EmbeddedAsset, 1> kAssets = {
    platform::EmbeddedAsset{"/index.html", HALVIX_EMBEDDED_BYTES(halvix_index_html_br)},
};

// A missing key and a non-string value fail alike, naming the key: "identifier": 5 gives "edition:
// `identifier` must be a string".
Result<std::string> required_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return make_error(std::string("edition: `") + key + "` must be a string");
  return it->get<std::string>();
}

// Unlike required_string, a value of the wrong type counts as absent here rather than as an error.
std::optional<std::string> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// A compile-time constant, so the toolkit can be given it before the edition JSON is parsed.
std::string_view application_id() { return HALVIX_APP_ID; }

platform::EmbeddedAssets embedded_assets() { return platform::EmbeddedAssets(kAssets); }

platform::WindowIcon default_window_icon() {
  // The smaller sizes come ready-made from the build, so start-up does no pixel reduction.
  return {HALVIX_EMBEDDED_BYTES(halvix_window_icon_rgba), 1024, 1024, HALVIX_EMBEDDED_BYTES(halvix_window_icon_sizes_rgba)};
}

Result<platform::BuiltInContext> build_builtin_context(platform::EmbeddedAssets assets) {
  // No callback, and exceptions off: malformed text yields a discarded value instead of throwing,
  // which the next line turns into an error result.
  json edition = json::parse(HALVIX_EMBEDDED_TEXT(halvix_edition_json), nullptr, false);
  if (edition.is_discarded() || !edition.is_object()) return make_error("edition: the built-in data is not a JSON object");

  platform::BuiltInContext ctx;
  auto& c = ctx.config;
  c.product_name = optional_string(edition, "productName");
  c.second_name = optional_string(edition, "secondName");
  c.version = optional_string(edition, "version");
  auto identifier = required_string(edition, "identifier");
  if (!identifier) return identifier.error();
  c.identifier = *identifier;

  // operator[] on the non-const document inserts null for a missing key, so an absent `windows`
  // fails as "not an array", as do `plugins` and `package` below.
  const json& windows = edition["windows"];
  if (!windows.is_array()) return make_error("edition: `windows` must be an array");
  // Windows keep their JSON order, and the first invalid one ends the build.
  for (const auto& w : windows) {
    auto settings = platform::window_settings_from_json(w);
    if (!settings) return make_error("edition: " + settings.error_text());
    c.windows.push_back(std::move(*settings));
  }
  auto dist = required_string(edition, "frontendDist");
  if (!dist) return dist.error();
  c.frontend_dist = *dist;
  // A missing `icons` gives an empty list; entries that are not strings are skipped without an
  // error.
  for (const auto& icon : edition.value("icons", json::array()))
    if (icon.is_string()) c.icons.push_back(icon.get<std::string>());
  const json& plugins = edition["plugins"];
  if (!plugins.is_object()) return make_error("edition: `plugins` must be an object");
  for (const auto& [name, value] : plugins.items()) c.plugins.emplace(name, value);

  // The caller's asset table is stored, not kAssets, so another table can be supplied.
  ctx.assets = assets;
  ctx.default_window_icon = default_window_icon();

  const json& package = edition["package"];
  if (!package.is_object()) return make_error("edition: `package` must be an object");
  auto name = required_string(package, "name");
  if (!name) return name.error();
  auto version_text = required_string(package, "version");
  if (!version_text) return version_text.error();
  auto version = parse_semver(*version_text);
  if (!version) return make_error("edition: invalid package version: " + version.error_text());
  ctx.package.name = *name;
  ctx.package.version = std::move(*version);
  // These three fields default to empty text when absent.
  ctx.package.authors = package.value("authors", "");
  ctx.package.description = package.value("description", "");
  ctx.package.package_name = package.value("packageName", "");

  // Built last, so a failure here discards everything filled in above.
  auto access = permissions::build_access_tables();
  if (!access) return make_error("edition: " + access.error_text());
  ctx.access = std::move(*access);
  return ctx;
}

}  // namespace halvix::config
