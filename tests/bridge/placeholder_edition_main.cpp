// A test build of the shell whose window "main" has no https address: it opens a page of the
// application's own scheme, a bridge check page embedded beside the placeholder page.
#include <array>

#include <nlohmann/json.hpp>

#include "config/builtin_context.h"
#include "lib/run.h"
#include "platform/base/embedded.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/permissions/access_tables.h"

HALVIX_DECLARE_EMBEDDED(halvix_permissions_catalogues);
HALVIX_DECLARE_EMBEDDED(halvix_permissions_grants);
HALVIX_DECLARE_EMBEDDED(halvix_permissions_scopes);

extern "C" const unsigned char halvix_index_html_br[];
extern "C" const unsigned char halvix_index_html_br_end[];
extern "C" const unsigned char bridge_check_html_br[];
extern "C" const unsigned char bridge_check_html_br_end[];

namespace {

using namespace halvix;

std::span<const unsigned char> bytes(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

const std::array<platform::EmbeddedAsset, 2> kAssets = {
    platform::EmbeddedAsset{"/index.html", bytes(halvix_index_html_br, halvix_index_html_br_end)},
    platform::EmbeddedAsset{"/bridge-check.html", bytes(bridge_check_html_br, bridge_check_html_br_end)},
};

// The edition's tables, with the second fetch scope also reaching the test server's scope-check
// folder and its redirect, and a deny entry there that only a regular expression can judge.
Result<std::shared_ptr<const permissions::AccessTables>> test_access_tables() {
  auto scopes = nlohmann::json::parse(HALVIX_EMBEDDED_TEXT(halvix_permissions_scopes));
  scopes["lists"]["http-b"].push_back("https://app.halvix.cloud/scope-check/*");
  scopes["lists"]["http-b"].push_back("https://app.halvix.cloud/__redirect");
  scopes["lists"]["http-b-deny"] = {"https://app.halvix.cloud/scope-check/users/*/delete"};
  for (auto& record : scopes["records"])
    if (record["allow"] == "http-b") record["deny"] = "http-b-deny";
  return permissions::build_access_tables_from(HALVIX_EMBEDDED_TEXT(halvix_permissions_catalogues),
                                               HALVIX_EMBEDDED_TEXT(halvix_permissions_grants), scopes.dump());
}

// The edition, with window "main" pointed at the check page instead of the web app.
Result<platform::BuiltInContext> test_edition(platform::EmbeddedAssets) {
  auto context = config::build_builtin_context(platform::EmbeddedAssets(kAssets));
  if (!context) return context;
  for (auto& window : context->config.windows)
    if (window.label == "main") window.url = platform::AppPage{"bridge-check.html"};
  auto access = test_access_tables();
  if (!access) return access.error();
  context->access = *access;
  return context;
}

}  // namespace

int main() {
  shell::run([] { return platform::make_gtk_backend(); }, test_edition);
}
