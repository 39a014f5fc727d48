// A running application on the in-memory backend with window "main" wired the way setup wires it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/link_interceptor.h"
#include "lib/media_permission.h"
#include "lib/navigation.h"
#include "platform/core/app.h"
#include "platform/memory/memory_backend.h"

namespace halvix::shell::testing {

inline url::Url parse(const std::string& text) {
  auto parsed = url::parse_url(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : url::Url{};
}

class MainWindowTest : public ::testing::Test {
 protected:
  static constexpr const char* kAppAddress = "https://app.halvix.cloud/";

  // Builds the application and window "main" at main_url; with an app address the window gets
  // the new-window and media handlers, the link script and the Safari user agent.
  void open_main(const std::string& main_url, std::optional<url::Url> app) {
    app_url = std::move(app);
    platform::BuiltInContext context;
    context.config.identifier = "com.halvix.desktop";
    platform::WindowSettings settings;
    settings.label = "main";
    settings.create = false;
    settings.url = parse(main_url);
    settings.width = 1440;
    settings.height = 900;
    context.config.windows.push_back(settings);

    backend = std::make_shared<platform::MemoryBackend>();
    auto built = platform::build_application(platform::new_application_builder(backend), std::move(context));
    ASSERT_TRUE(built.ok()) << built.error_text();
    handle = built.value();

    auto builder = platform::window_settings_from_config(handle, settings);
    ASSERT_TRUE(builder.ok()) << builder.error_text();
    // Weakly held here so that the test's application can be released; setup holds it as it likes.
    std::weak_ptr<platform::AppCore> h = handle;
    std::optional<url::Url> u = app_url;
    platform::set_navigation_handler(*builder, [h, u](const url::Url& address) {
      return on_main_navigation(h.lock(), u, address);
    });
    if (app_url) {
      platform::set_new_window_handler(*builder, [h, u](const url::Url& address, platform::WindowFeatures features) {
        return on_new_window(h.lock(), u, address, std::move(features));
      });
      platform::add_document_start_script(*builder, build_link_interceptor_script(*app_url));
      set_safari_user_agent(*builder);
      platform::set_permission_handler(*builder, [u](platform::Window& window, platform::PermissionKind kind) {
        return on_media_permission(u, window, kind);
      });
    }
    auto window = platform::create_app_window(std::move(*builder));
    ASSERT_TRUE(window.ok()) << window.error_text();
    main = backend->window("main");
    ASSERT_NE(main, nullptr);
  }

  void open_main_with_app() { open_main(kAppAddress, parse(kAppAddress)); }

  // Closing every window lets go of the handlers, which hold the application.
  void TearDown() override {
    if (!handle) return;
    for (const auto& window : platform::all_windows(handle)) static_cast<void>(platform::close_window(window));
  }

  // Windows the backend created after window "main".
  std::vector<platform::MemoryWindow*> popups() const {
    std::vector<platform::MemoryWindow*> out;
    for (auto* w : backend->windows())
      if (w->label() != "main") out.push_back(w);
    return out;
  }

  std::shared_ptr<platform::MemoryBackend> backend;
  platform::AppHandle handle;
  std::optional<url::Url> app_url;
  platform::MemoryWindow* main = nullptr;
};

}  // namespace halvix::shell::testing
