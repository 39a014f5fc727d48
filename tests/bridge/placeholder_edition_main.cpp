// A test build of the shell whose window "main" has no https address: it opens a page of the
// application's own scheme, a bridge check page embedded beside the placeholder page.
#include <array>

#include "config/builtin_context.h"
#include "lib/run.h"
#include "platform/gtk/gtk_backend.h"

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

// The edition, with window "main" pointed at the check page instead of the web app.
Result<platform::BuiltInContext> test_edition(platform::EmbeddedAssets) {
  auto context = config::build_builtin_context(platform::EmbeddedAssets(kAssets));
  if (!context) return context;
  for (auto& window : context->config.windows)
    if (window.label == "main") window.url = platform::AppPage{"bridge-check.html"};
  return context;
}

}  // namespace

int main() {
  shell::run([] { return platform::make_gtk_backend(); }, test_edition);
}
