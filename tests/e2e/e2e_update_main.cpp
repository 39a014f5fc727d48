// The shell as shipped, except that its updater trusts the end-to-end tests' own signing key.
#include <string>
#include <string_view>

#include "config/builtin_context.h"
#include "lib/run.h"
#include "platform/gtk/gtk_backend.h"

// The base64 text of the test public-key file, generated into the build folder at configure time.
extern "C" const unsigned char e2e_update_pubkey[];
extern "C" const unsigned char e2e_update_pubkey_end[];

namespace {

using namespace halvix;

Result<platform::BuiltInContext> edition_with_test_key(platform::EmbeddedAssets assets) {
  auto context = config::build_builtin_context(assets);
  if (!context) return context;
  auto updater = context->config.plugins.find("updater");
  if (updater == context->config.plugins.end() || !updater->second.is_object())
    return make_error("the edition has no updater settings");
  std::string_view key(reinterpret_cast<const char*>(e2e_update_pubkey),
                       static_cast<std::size_t>(e2e_update_pubkey_end - e2e_update_pubkey));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.remove_suffix(1);
  updater->second["pubkey"] = std::string(key);
  return context;
}

}  // namespace

int main() {
  shell::run([] { return platform::make_gtk_backend(config::application_id()); }, edition_with_test_key);
}
