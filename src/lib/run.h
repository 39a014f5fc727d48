// The program's start-up: configuration on its own thread, services, handlers, run loop.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/app.h"

namespace halvix::shell {

using BackendFactory = std::function<Result<std::shared_ptr<platform::Backend>>()>;
using ContextFactory = std::function<Result<platform::BuiltInContext>(platform::EmbeddedAssets)>;

// Whether the configuration enables the update service: the key "updater" is present.
bool updates_enabled_for(const platform::PluginSettings& plugins);

// Registers services and handlers on a fresh builder, in start-up order; returns the builder and
// whether updates are enabled.
struct Assembly {
  platform::ApplicationBuilder builder;
  bool updates_enabled = false;
};
Assembly assemble_application(std::shared_ptr<platform::Backend> backend, const platform::BuiltInContext& context);

// Builds the context on the configuration thread; a failure writes one line on standard error
// and ends the process with exit code 101.
platform::BuiltInContext build_context_or_exit(const ContextFactory& build_context);

// Start-up with the edition's context; never returns.
[[noreturn]] void run(const BackendFactory& make_backend);
// The same with another context builder (a seam for tests of the start-up failures).
[[noreturn]] void run(const BackendFactory& make_backend, const ContextFactory& build_context);

}  // namespace halvix::shell
