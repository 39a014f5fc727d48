// Helpers for the window-state, first-run and menu tests: a fresh configuration folder per test,
// a small built-in context and an application on the in-memory backend.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/app.h"
#include "platform/core/system.h"
#include "platform/memory/memory_backend.h"

namespace halvix::testing {

inline constexpr const char* kIdentifier = "com.halvix.desktop";
inline constexpr const char* kAppAddress = "https://app.halvix.cloud/";
inline constexpr const char* kFirstRunPage = "https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop";

// Points XDG_CONFIG_HOME at a new temporary folder for the life of the object.
class TempConfigHome {
 public:
  TempConfigHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvix-ws-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  ~TempConfigHome() {
    std::error_code ec;
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The application's configuration folder (not created).
  std::filesystem::path folder() const { return root_ / kIdentifier; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(folder());
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

 private:
  std::filesystem::path root_;
};

inline platform::WindowSettings main_window_settings() {
  platform::WindowSettings main;
  main.label = "main";
  main.create = false;
  main.url = url::parse_url(kAppAddress).value();
  main.title = "Halvix";
  main.width = 1440;
  main.height = 900;
  return main;
}

inline platform::BuiltInContext test_context() {
  platform::BuiltInContext context;
  context.config.product_name = "Halvix";
  context.config.identifier = kIdentifier;
  context.config.windows.push_back(main_window_settings());
  context.config.plugins["desktop-web"] = nlohmann::json{{"firstRun", kFirstRunPage}};
  context.package.name = "Halvix";
  return context;
}

// Windows hold their application and the application holds its windows: closing them all
// breaks that cycle at the end of a test.
inline void close_all_windows(const platform::AppHandle& app) {
  if (!app) return;
  for (const auto& window : platform::all_windows(app)) (void)platform::close_window(window);
}

struct TestApp {
  std::shared_ptr<platform::MemoryBackend> memory;
  platform::AppHandle app;
};

// Builds an application from the builder's services and handlers on the given backend.
inline TestApp build_test_app(platform::ApplicationBuilder builder, std::shared_ptr<platform::MemoryBackend> memory,
                              platform::BuiltInContext context = test_context()) {
  auto app = platform::build_application(std::move(builder), std::move(context));
  if (!app) ADD_FAILURE() << app.error_text();
  return TestApp{std::move(memory), app ? *app : nullptr};
}

inline platform::WindowRef create_window(const platform::AppHandle& app, platform::WindowSettings settings) {
  auto builder = platform::window_settings_from_config(app, settings);
  if (!builder) {
    ADD_FAILURE() << builder.error_text();
    return nullptr;
  }
  auto window = platform::create_app_window(std::move(*builder));
  if (!window) ADD_FAILURE() << window.error_text();
  return window ? *window : nullptr;
}

inline platform::WindowRef create_window(const platform::AppHandle& app, const std::string& label) {
  auto settings = main_window_settings();
  settings.label = label;
  return create_window(app, std::move(settings));
}

}  // namespace halvix::testing
