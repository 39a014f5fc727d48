// Pages paint as the shell sets WebKit up on a machine without a GPU (compositing on, tiles painted on the
// processor): layers, effects, canvas and animation read back from the window on a private Xvfb.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "gtk_test_support.h"
#include "platform/core/compositing_choice.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform {
namespace {

using namespace std::chrono_literals;

using Rgb = std::array<int, 3>;

// Each box is 100x100 in its cell, four to a row; most of them get layers of their own.
struct Box {
  const char* what;
  const char* tag;
  const char* style;
  Rgb expected;
};
const Box kBoxes[] = {
    {"3D transform", "div", "transform:perspective(400px) translateZ(0);background:rgb(0,128,255)", {0, 128, 255}},
    {"opacity", "div", "opacity:.5;background:rgb(255,0,0)", {255, 128, 128}},
    {"filter", "div", "filter:invert(1);background:rgb(0,0,128)", {255, 255, 127}},
    {"canvas", "canvas", "", {0, 160, 0}},
    {"animation", "div", "animation:turn 4s linear infinite;border-radius:50%25;background:rgb(255,200,0)", {255, 200, 0}},
    {"will-change", "div", "will-change:transform;background:rgb(128,0,128)", {128, 0, 128}},
    {"shadow", "div", "box-shadow:0 0 8px black;background:rgb(0,90,90)", {0, 90, 90}},
    {"position:fixed", "div", "position:fixed;background:rgb(60,60,60)", {60, 60, 60}},
};

std::pair<int, int> cell_of(std::size_t i) { return {static_cast<int>(i % 4 * 100), static_cast<int>(i / 4 * 100)}; }

std::string page() {
  std::ostringstream html;
  html << "data:text/html,<!doctype html><style>body{margin:0;background:white}"
          "div,canvas{position:absolute;width:100px;height:100px}"
          "@keyframes turn{from{transform:rotate(0deg) translateZ(0)}to{transform:rotate(360deg) translateZ(0)}}"
          "</style><body>";
  for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
    auto [x, y] = cell_of(i);
    html << "<" << kBoxes[i].tag << " width=100 height=100 style=\"left:" << x << "px;top:" << y << "px;"
         << kBoxes[i].style << "\"></" << kBoxes[i].tag << ">";
  }
  html << "<script>const g=document.querySelector('canvas').getContext('2d');"
          "g.fillStyle='rgb(0,160,0)';g.fillRect(0,0,100,100);</script>";
  return html.str();
}

bool close_to(const Rgb& a, const Rgb& b) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[static_cast<std::size_t>(c)] - b[static_cast<std::size_t>(c)]) > 4) return false;
  return true;
}

// What the X server shows at that point of the widget.
std::optional<Rgb> pixel(GtkWidget* widget, int x, int y) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !gtk_widget_get_mapped(widget)) return std::nullopt;
  GtkAllocation box{};
  gtk_widget_get_allocation(widget, &box);
  // A widget without its own GdkWindow draws into its parent's, at its allocation.
  if (!gtk_widget_get_has_window(widget)) x += box.x, y += box.y;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
  if (!shot) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  Rgb rgb{p[0], p[1], p[2]};
  g_object_unref(shot);
  return rgb;
}

class SoftwarePaintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The shell's own decision, on a machine that has no render node.
    const auto settings = software_rendering_settings(usable_cores());
    // Composited, as WebKit is by default.
    for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}) unsetenv(name);
    for (const auto& s : settings) unsetenv(s.name.c_str());
    choose_rendering(std::filesystem::path("/nonexistent-dri"));
    for (const auto& s : settings) {
      const char* value = std::getenv(s.name.c_str());
      ASSERT_TRUE(value && value == s.value) << s.name;
    }
    ASSERT_TRUE(gtk_test::start_private_display()) << "Xvfb did not start";
  }
};

TEST_F(SoftwarePaintTest, LayersEffectsCanvasAndAnimationPaintIntoTheWindow) {
  auto made = make_gtk_backend();
  ASSERT_TRUE(made) << made.error_text();
  auto backend = std::static_pointer_cast<gtk::GtkBackend>(*made);
  ASSERT_TRUE(backend->prepare(BuiltInContext{}));

  NativeWindowSpec spec;
  spec.label = spec.settings.label = spec.settings.title = "paint";
  spec.settings.width = 400;
  spec.settings.height = 200;
  spec.settings.resizable = false;
  spec.start_url = page();
  auto window = backend->create_window(std::move(spec));
  ASSERT_TRUE(window) << window.error_text();
  GtkWidget* view = GTK_WIDGET(backend->windows().front()->view);

  std::vector<std::optional<Rgb>> seen(std::size(kBoxes));
  auto all_painted = [&] {
    bool all = true;
    for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
      auto [x, y] = cell_of(i);
      seen[i] = pixel(view, x + 50, y + 50);
      all = all && seen[i] && close_to(*seen[i], kBoxes[i].expected);
    }
    return all;
  };
  bool painted = gtk_test::spin_until(all_painted, 30s);
  for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
    const auto& got = seen[i];
    EXPECT_TRUE(got && close_to(*got, kBoxes[i].expected))
        << kBoxes[i].what << ": got " << (got ? std::to_string((*got)[0]) + "," + std::to_string((*got)[1]) + "," +
                                                    std::to_string((*got)[2])
                                              : std::string("nothing"));
  }
  EXPECT_TRUE(painted);
}

}  // namespace
}  // namespace halvix::platform
