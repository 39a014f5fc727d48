// The GTK backend on a private headless weston: a Wayland compositor tells clients no positions, and
// GTK draws the window's frame and shadow itself.
#include <gtest/gtest.h>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_backend.h"

namespace halvix::platform {
namespace {

using namespace std::chrono_literals;
using gtk_test::spin_until;

TEST(GtkBackendOnWayland, PositionsAreUnknownAndSizesLeaveOutTheFrame) {
  ASSERT_TRUE(gtk_test::start_private_wayland()) << "weston did not start";
  auto made = make_gtk_backend();
  ASSERT_TRUE(made) << made.error_text();
  auto backend = *made;
  BuiltInContext context;
  context.assets = gtk_test::one_page_assets();
  ASSERT_TRUE(backend->prepare(context));

  std::vector<PhysicalSize> sizes;
  int moves = 0;
  NativeWindowSpec spec;
  spec.label = spec.settings.label = spec.settings.title = "wayland";
  spec.settings.width = 1200;
  spec.settings.height = 800;
  spec.start_url = "halvix://localhost/";
  spec.hooks.window_event = [&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::Resized) sizes.push_back(e.size);
    if (e.kind == WindowEventKind::Moved) ++moves;
  };
  auto window = backend->create_window(std::move(spec));
  ASSERT_TRUE(window) << window.error_text();
  NativeWindow& w = **window;
  ASSERT_TRUE(*w.is_decorated());

  // The compositor's configure brings the surface's size, shadow and title bar included.
  ASSERT_TRUE(spin_until([&] { return !sizes.empty(); }));
  EXPECT_EQ(sizes.back(), (PhysicalSize{1200, 800}));
  EXPECT_EQ(*w.inner_size(), (PhysicalSize{1200, 800}));

  ASSERT_TRUE(w.set_inner_size({1000, 700}));
  EXPECT_TRUE(spin_until([&] { return sizes.back() == PhysicalSize{1000, 700}; })) << sizes.back().width << "x"
                                                                                   << sizes.back().height;
  EXPECT_EQ(*w.inner_size(), (PhysicalSize{1000, 700}));

  auto position = w.outer_position();
  ASSERT_TRUE(position);
  EXPECT_FALSE(position->has_value());
  ASSERT_TRUE(w.set_outer_position({300, 200}));  // nothing a client can do here
  gtk_test::spin_for(300ms);
  EXPECT_FALSE(w.outer_position()->has_value());
  EXPECT_EQ(moves, 0);
}

}  // namespace
}  // namespace halvix::platform
