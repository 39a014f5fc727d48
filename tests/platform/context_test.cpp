// The edition's built-in context, the window-settings reader and the embedded page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/builtin_context.h"
#include "platform/context/icon_sizes.h"

namespace halvix {
namespace {

using platform::BuiltInContext;

// Built once for all tests; EXPECT rather than ASSERT because the lambda must return a value, so a
// failed build is reported in the first test that calls edition().
const BuiltInContext& edition() {
  static const BuiltInContext ctx = [] {
    auto built = config::build_builtin_context(config::embedded_assets());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error_text());
    return std::move(built).value();
  }();
  return ctx;
}

// Binary mode keeps the bytes exactly as embedded; a missing file yields an empty string, which
// the page size assertion then catches.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The nine keys are create, url, title, width, height, the two minimums, drag_drop_enabled and
// background_color.
TEST(Edition, WindowMainDiffersFromDefaultsInItsNineKeys) {
  const auto& windows = edition().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create);
  const auto* address = std::get_if<url::Url>(&main.url);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->href(), "https://app.halvix.cloud/");
  EXPECT_EQ(address->href().size(), 25u);
  EXPECT_EQ(address->host()->size(), 16u);
  EXPECT_EQ(main.title, "Halvix");
  EXPECT_EQ(main.width, 1440);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 1000);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_EQ(main.background_color, (platform::Rgba{255, 255, 255, 255}));

  // Everything else stays at the platform's defaults.
  platform::WindowSettings defaults;
  // A copy of the window with the nine checked keys put back to defaults; the checks that follow
  // read only fields left as the edition set them.
  platform::WindowSettings rest = main;
  rest.create = defaults.create;
  rest.url = defaults.url;
  rest.title = defaults.title;
  rest.width = defaults.width;
  rest.height = defaults.height;
  rest.min_width = defaults.min_width;
  rest.min_height = defaults.min_height;
  rest.drag_drop_enabled = defaults.drag_drop_enabled;
  rest.background_color = defaults.background_color;
  EXPECT_FALSE(rest.maximized);
  EXPECT_TRUE(rest.visible && rest.decorations && rest.resizable && rest.focus);
  // Each of these is read in a boolean context, so each must be empty or false.
  EXPECT_FALSE(rest.max_width || rest.x || rest.y || rest.user_agent || rest.devtools);
}

TEST(Edition, ServiceSettingsAndIdentity) {
  const auto& ctx = edition();
  EXPECT_EQ(ctx.config.product_name, "Halvix");
  EXPECT_EQ(ctx.config.second_name, "Halvix");
  EXPECT_EQ(ctx.config.version, "1.0.1");
  EXPECT_EQ(ctx.config.identifier, "com.halvix.desktop");
  // The identifier is also reachable without the built context, and the two must agree.
  EXPECT_EQ(config::application_id(), ctx.config.identifier);  // what GTK gets before the record exists
  EXPECT_EQ(ctx.config.frontend_dist, "../web-shell");
  EXPECT_EQ(ctx.config.icons, (std::vector<std::string>{"icons/hlv/icon.png", "icons/hlv/icon.icns", "icons/hlv/icon.ico"}));

  const auto& plugins = ctx.config.plugins;
  ASSERT_EQ(plugins.size(), 2u);
  const auto& first_run = plugins.at("desktop-web").at("firstRun");
  ASSERT_TRUE(first_run.is_string());
  EXPECT_EQ(first_run.get<std::string>(), "https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop");
  EXPECT_EQ(first_run.get<std::string>().size(), 69u);

  const auto& updater = plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  // Exactly three keys, so any further updater setting in the edition would fail here.
  EXPECT_EQ(updater.size(), 3u);  // endpoints, pubkey, windows: every other key at its default
  ASSERT_TRUE(updater.at("endpoints").is_array());
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  auto endpoint = updater.at("endpoints")[0].get<std::string>();
  // Lengths are pinned instead of the values, for the endpoint, its host and the public key.
  EXPECT_EQ(endpoint.size(), 79u);
  EXPECT_EQ(url::parse_url(endpoint)->host()->size(), 47u);
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));

  EXPECT_EQ(ctx.package.name, "Halvix");
  EXPECT_EQ(ctx.package.version.to_string(), "1.0.1");
  // Parses as version 1.0.1 with both trailing fields empty.
  EXPECT_EQ(ctx.package.version, (Semver{1, 0, 1, {}, {}}));
  EXPECT_EQ(ctx.package.authors, "Velmora Group Inc.");
  EXPECT_EQ(ctx.package.package_name, "mvx-desktop");
}

TEST(Edition, PlaceholderPageIsServedOnlyByExactPath) {
  const auto& assets = edition().assets;
  const std::string page = read(HALVIX_SOURCE_DIR "/web-shell/index.html");
  ASSERT_EQ(page.size(), 303u);
  // Lookup is by exact path: no case folding, no missing leading slash and no directory index, as
  // the loop below checks.
  EXPECT_EQ(assets.get("/index.html"), page);
  EXPECT_EQ(assets.get("/index.html"), assets.get("/index.html"));
  for (const char* other : {"/index.htm", "index.html", "/", "/other.html", "/INDEX.HTML"}) EXPECT_EQ(assets.get(other), std::nullopt) << other;
  // No CSP hashes are recorded, which fits a page with no script (checked below).
  EXPECT_TRUE(assets.csp_hashes().empty());

  // The scheme handler's fallbacks answer every path with the page.
  for (const char* path : {"", "/", "/index.html", "/index", "/deep/path", "/x.css"}) EXPECT_EQ(platform::resolve_app_page(assets, path), page) << path;

  EXPECT_NE(page.find("<title>Loading</title>"), std::string::npos);
  EXPECT_NE(page.find("<body style=\"background:#fff\"></body>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // rfind from position 0 is a starts-with test.
  EXPECT_EQ(page.rfind("<!doctype html>\n", 0), 0u);
}

TEST(Edition, WindowIconHasATransparentMargin) {
  const auto icon = edition().default_window_icon;
  // 1024 by 1024 pixels at four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4194304u);
  auto alpha = [&](unsigned x, unsigned y) { return icon.rgba[(y * 1024 + x) * 4 + 3]; };
  // Both diagonals at the corners and at 72 and 951 (1023 less 72) are fully transparent, while
  // the centre is opaque.
  for (unsigned c : {0u, 72u, 951u, 1023u}) {
    EXPECT_EQ(alpha(c, c), 0);
    EXPECT_EQ(alpha(c, 1023 - c), 0);
  }
  EXPECT_EQ(alpha(512, 512), 255);
}

// The smaller sizes the windows carry are the full image's reductions, made at build time.
TEST(Edition, WindowIconSizesAreTheImageReduced) {
  const auto icon = edition().default_window_icon;
  // The stored sizes hold every reduced size back to back, so their total byte count must match.
  ASSERT_EQ(icon.sizes.size(), platform::window_icon_sizes_bytes());
  auto now = platform::reduce_to_window_icon_sizes(icon.rgba, icon.width, icon.height);
  EXPECT_TRUE(std::equal(now.begin(), now.end(), icon.sizes.begin(), icon.sizes.end()));
}

// Builds a row-major RGBA buffer by asking pixel(x, y) for each pixel's four bytes.
std::vector<unsigned char> image(unsigned width, unsigned height, auto pixel) {
  std::vector<unsigned char> rgba;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      for (unsigned char c : pixel(x, y)) rgba.push_back(c);
  return rgba;
}

using Pixel = std::array<unsigned char, 4>;

// Reads one pixel from a square image of side size.
Pixel at(const std::vector<unsigned char>& rgba, unsigned size, unsigned x, unsigned y) {
  const auto* p = &rgba[(y * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(IconReduction, AveragesCoveredAreaWithoutTransparentColourBleeding) {
  // One colour stays that colour at every size, also where sizes do not divide (1024 -> 48).
  const Pixel teal{10, 140, 150, 255};
  auto plain = image(1024, 1024, [&](unsigned, unsigned) { return teal; });
  for (unsigned size : platform::kWindowIconSizes) {
    auto out = platform::reduce_rgba(plain, 1024, 1024, size);
    ASSERT_EQ(out.size(), size * size * 4u);
    // Samples the right edge of the middle row, where a size that does not divide 1024 leaves a
    // partial source block.
    EXPECT_EQ(at(out, size, size - 1, size / 2), teal) << size;
  }

  // Left half opaque red, right half transparent green: the one pixel is half-covered red.
  auto half = image(4, 4, [](unsigned x, unsigned) { return x < 2 ? Pixel{255, 0, 0, 255} : Pixel{0, 255, 0, 0}; });
  // Alpha is the covered average, 255 times 8 of 16, which is 127.5 and gives 128; colour is
  // weighted by alpha, so the transparent green adds nothing and red stays 255.
  EXPECT_EQ(at(platform::reduce_rgba(half, 4, 4, 1), 1, 0, 0), (Pixel{255, 0, 0, 128}));
  auto two = platform::reduce_rgba(half, 4, 4, 2);
  EXPECT_EQ(at(two, 2, 0, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(two, 2, 1, 1)[3], 0);

  // 3 -> 2: the middle column is shared, weighted by what each target pixel covers.
  auto stripes = image(3, 3, [](unsigned x, unsigned) { return Pixel{static_cast<unsigned char>(x * 90), 0, 0, 255}; });
  auto reduced = platform::reduce_rgba(stripes, 3, 3, 2);
  EXPECT_EQ(at(reduced, 2, 0, 0)[0], 30);   // (0 * 1 + 90 * 0.5) / 1.5
  EXPECT_EQ(at(reduced, 2, 1, 1)[0], 150);  // (90 * 0.5 + 180 * 1) / 1.5

  // Invalid requests give an empty result: 4 by 3 pixels would be 48 bytes but the buffer holds
  // 64, and the window sizes are larger than a 4 by 4 image.
  EXPECT_TRUE(platform::reduce_rgba(half, 4, 4, 5).empty());       // larger than the image
  EXPECT_TRUE(platform::reduce_rgba(half, 4, 3, 2).empty());       // not 4 x 3 pixels
  EXPECT_TRUE(platform::reduce_to_window_icon_sizes(half, 4, 4).empty());
}

TEST(WindowSettingsReader, AcceptsHyphenatedKeysAndRejectsBadInput) {
  // Hyphenated and underscored keys are both read, and a url string that is not an absolute
  // address becomes an AppPage holding the path as given.
  auto settings = platform::window_settings_from_json(
      {{"label", "x"}, {"drag-drop-enabled", false}, {"min-width", 10}, {"disable_input_accessory_view", true}, {"url", "page.html"}});
  ASSERT_TRUE(settings.ok()) << settings.error_text();
  EXPECT_FALSE(settings->drag_drop_enabled);
  EXPECT_EQ(settings->min_width, 10);
  EXPECT_TRUE(settings->disable_input_accessory_view);
  EXPECT_EQ(std::get<platform::AppPage>(settings->url).path, "page.html");

  // Refused: a key that has only an underscored form, a value of the wrong type, an unknown key,
  // and input that is not an object.
  EXPECT_FALSE(platform::window_settings_from_json({{"window-classname", "x"}}).ok());  // no hyphenated form
  EXPECT_FALSE(platform::window_settings_from_json({{"width", "wide"}}).ok());
  EXPECT_FALSE(platform::window_settings_from_json({{"nonsense", 1}}).ok());
  EXPECT_FALSE(platform::window_settings_from_json(nlohmann::json::array()).ok());
}

}  // namespace
}  // namespace halvix
