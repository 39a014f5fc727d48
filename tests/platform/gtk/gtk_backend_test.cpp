// The GTK backend driven for real: WebKitGTK windows on a private Xvfb, pages from the app scheme.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "child_signal_state.h"
#include "gtk_test_support.h"
#include "platform/context/icon_sizes.h"
#include "platform/core/app.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform {
namespace {

using namespace std::chrono_literals;
using gtk_test::spin_for;
using gtk_test::spin_until;

// Runs first: in a process that never had a display.
TEST(GtkBackendWithoutDisplay, SaysPlainlyThatNoDisplayIsAvailable) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  auto backend = make_gtk_backend();
  ASSERT_FALSE(backend);
  EXPECT_NE(backend.error_text().find("no display is available"), std::string::npos) << backend.error_text();
}

// Windows carry every size, cut from the sizes made at build time or, without them, reduced here.
TEST(GtkWindowIcons, EverySizeFromBuiltSizesOrReducedAtStart) {
  std::vector<unsigned char> rgba;
  for (unsigned y = 0; y < 300; ++y)
    for (unsigned x = 0; x < 300; ++x)
      for (unsigned c : {x % 256, y % 256, (x * y) % 256, x < 20 ? 0u : 255u}) rgba.push_back(static_cast<unsigned char>(c));
  const auto built = platform::reduce_to_window_icon_sizes(rgba, 300, 300);
  auto pixels = [](GList* list) {
    std::vector<std::pair<int, std::string>> out;
    for (GList* l = list; l; l = l->next) {
      auto* pixbuf = GDK_PIXBUF(l->data);
      EXPECT_EQ(gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_width(pixbuf) * 4);
      out.emplace_back(gdk_pixbuf_get_width(pixbuf),
                       std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf)),
                                   gdk_pixbuf_get_byte_length(pixbuf)));
    }
    g_list_free_full(list, g_object_unref);
    return out;
  };
  auto from_build = pixels(gtk::make_window_icons({rgba, 300, 300, built}));
  auto at_start = pixels(gtk::make_window_icons({rgba, 300, 300, {}}));
  ASSERT_EQ(from_build.size(), platform::kWindowIconSizes.size());
  EXPECT_EQ(from_build, at_start);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < from_build.size(); ++i) {
    const unsigned size = platform::kWindowIconSizes[i];
    EXPECT_EQ(from_build[i].first, static_cast<int>(size));
    EXPECT_EQ(from_build[i].second, std::string(built.begin() + offset, built.begin() + offset + size * size * 4));
    offset += size * size * 4;
  }
  EXPECT_EQ(gtk::make_window_icons({rgba, 300, 299, {}}), nullptr);  // not 300 x 299 pixels: no icon
}

TEST(GtkAppScheme, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},  {"a/b/app.JS", "text/javascript"}, {"style.css", "text/css"},
      {"x.svg", "image/svg+xml"},   {"dir.v2/README", "application/octet-stream"}, {"data.json", "application/json"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(gtk::content_type_for(path), type) << path;
}

struct Recorder {
  std::vector<std::string> navigations;
  std::vector<std::pair<std::string, std::string>> messages;  // body, page address
  std::vector<WindowEventKind> events;
  std::vector<PhysicalSize> sizes;
  std::vector<PhysicalPosition> positions;
  int loads_finished = 0;

  bool navigated(const std::string& address) const {
    return std::find(navigations.begin(), navigations.end(), address) != navigations.end();
  }
  bool saw(WindowEventKind kind) const { return std::find(events.begin(), events.end(), kind) != events.end(); }
};

class GtkBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_test::start_private_display()) << "Xvfb did not start"; }

  void SetUp() override {
    auto made = make_gtk_backend();
    ASSERT_TRUE(made) << made.error_text();
    backend = *made;
    BuiltInContext context;
    context.assets = gtk_test::one_page_assets();
    ASSERT_TRUE(backend->prepare(context));
  }

  NativeWindowSpec spec_for(const std::string& label, const std::string& address, Recorder& rec) {
    NativeWindowSpec spec;
    spec.label = label;
    spec.settings.label = label;
    spec.settings.title = label;
    spec.start_url = address;
    spec.hooks.navigation = [&rec](const url::Url& u) {
      rec.navigations.push_back(u.href());
      return NavigationDecision::Allow;
    };
    spec.hooks.ipc_message = [&rec](const std::string& body, const std::string& page) { rec.messages.emplace_back(body, page); };
    spec.hooks.load_finished = [&rec] { ++rec.loads_finished; };
    spec.hooks.window_event = [&rec](const WindowEvent& e) {
      rec.events.push_back(e.kind);
      if (e.kind == WindowEventKind::Resized) rec.sizes.push_back(e.size);
      if (e.kind == WindowEventKind::Moved) rec.positions.push_back(e.position);
    };
    return spec;
  }

  std::unique_ptr<NativeWindow> open(NativeWindowSpec spec) {
    auto window = backend->create_window(std::move(spec));
    EXPECT_TRUE(window) << (window ? "" : window.error_text());
    return window ? std::move(*window) : nullptr;
  }

  // Evaluates an expression in the page and returns its text, carried back by the page bridge.
  std::optional<std::pair<std::string, std::string>> ask(NativeWindow& w, Recorder& rec, const std::string& expression) {
    std::string tag = "answer" + std::to_string(++asked_) + ":";
    std::size_t from = rec.messages.size();
    (void)w.evaluate_script("(function (m) { if (window.__halvix_channel) window.__halvix_channel.post(m);"
                            " else window.webkit.messageHandlers.halvix.postMessage(m); })('" +
                            tag + "' + String(" + expression + "))");
    std::optional<std::pair<std::string, std::string>> found;
    spin_until([&] {
      for (std::size_t i = from; i < rec.messages.size(); ++i)
        if (rec.messages[i].first.rfind(tag, 0) == 0) {
          found = std::make_pair(rec.messages[i].first.substr(tag.size()), rec.messages[i].second);
          return true;
        }
      return false;
    }, 3s);
    return found;
  }

  // Waits until the window shows the address, fully loaded.
  bool loaded(NativeWindow& w, Recorder& rec, const std::string& address) {
    return spin_until([&] {
      auto current = w.current_url();
      if (!current || *current != address) return false;
      auto state = ask(w, rec, "document.readyState + ' ' + location.href");
      return state && state->first == "complete " + address;
    }, 20s);
  }

  // A key press as the X server would deliver it to the window.
  static void press(GtkWindow* window, guint keyval, GdkModifierType mods) {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = mods;
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    g_free(keys);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  static GtkWindow* toplevel(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t && title == t) found = GTK_WINDOW(l->data);
    }
    g_list_free(list);
    return found;
  }

  static WebKitWebView* web_view_of(const std::string& title) {
    GtkWindow* window = toplevel(title);
    if (!window) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_list_last(children)->data);
    g_list_free(children);
    return view;
  }

  // Runs getUserMedia in the page and returns "granted" or the error's name.
  std::string capture(NativeWindow& w, Recorder& rec, const char* constraints, const std::string& before = "") {
    std::size_t from = rec.messages.size();
    (void)w.evaluate_script(before + "navigator.mediaDevices.getUserMedia(" + constraints +
                            ").then(function (s) { s.getTracks().forEach(function (t) { t.stop(); }); return 'granted'; },"
                            " function (e) { return e.name; })"
                            ".then(function (r) { window.webkit.messageHandlers.halvix.postMessage('media:' + r); })");
    std::string outcome = "no answer";
    spin_until([&] {
      for (std::size_t i = from; i < rec.messages.size(); ++i)
        if (rec.messages[i].first.rfind("media:", 0) == 0) outcome = rec.messages[i].first.substr(6);
      return outcome != "no answer";
    });
    return outcome;
  }

  // A new-window hook that opens every requested popup (with its own recorder) and keeps it.
  struct PopupKeeper {
    std::vector<std::string> asked;
    std::vector<std::shared_ptr<Window>> popups;
    std::vector<std::unique_ptr<Recorder>> recorders;
  };
  void keep_popups(NativeWindowSpec& spec, PopupKeeper& keeper, std::optional<LogicalSize> size = std::nullopt) {
    spec.hooks.new_window = [this, &keeper, size](const url::Url& u, WindowFeatures features) {
      keeper.asked.push_back(u.href());
      keeper.recorders.push_back(std::make_unique<Recorder>());
      auto popup_spec = spec_for("popup", "about:blank", *keeper.recorders.back());
      popup_spec.opener = std::move(features.opener);
      popup_spec.inner_size = size;
      auto native = backend->create_window(std::move(popup_spec));
      if (!native) return NewWindowAnswer::deny();
      keeper.popups.push_back(std::make_shared<Window>(nullptr, "popup", std::move(*native)));
      return NewWindowAnswer::create(keeper.popups.back());
    };
  }

  std::shared_ptr<Backend> backend;
  int asked_ = 0;
};

// A loopback port that takes connections and never answers: a load of it stays pending.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(GtkBackendTest, AppSchemeServesThePageForAnyPathAndMessagesCarryThePageAddress) {
  Recorder rec;
  auto w = open(spec_for("main", "halvix://localhost/anything", rec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/anything"));
  auto title = ask(*w, rec, "document.title + '|' + !!document.getElementById('link')");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->first, "Loading|true");
  EXPECT_EQ(title->second, "halvix://localhost/anything");
  EXPECT_TRUE(rec.navigated("halvix://localhost/anything"));
  EXPECT_TRUE(spin_until([&] { return rec.loads_finished > 0; }, 5s));
  EXPECT_EQ(rec.loads_finished, 1);
}

TEST_F(GtkBackendTest, NavigationHookDecidesEveryNavigationOfTopFrameAndSubFrames) {
  Recorder rec;
  auto spec = spec_for("main", "halvix://localhost/start?frame", rec);
  spec.hooks.navigation = [&rec](const url::Url& u) {
    rec.navigations.push_back(u.href());
    return u.pathname() == "/blocked" ? NavigationDecision::Cancel : NavigationDecision::Allow;
  };
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start?frame"));
  EXPECT_TRUE(spin_until([&] { return rec.navigated("halvix://localhost/child"); })) << "sub-frame not asked";

  ASSERT_TRUE(w->evaluate_script("location.href = '/blocked'"));
  ASSERT_TRUE(spin_until([&] { return rec.navigated("halvix://localhost/blocked"); }));
  spin_for(300ms);
  auto where = ask(*w, rec, "location.href");
  ASSERT_TRUE(where);
  EXPECT_EQ(where->first, "halvix://localhost/start?frame");
  EXPECT_EQ(*w->current_url(), "halvix://localhost/start?frame");

  ASSERT_TRUE(w->evaluate_script("document.getElementById('link').click()"));
  EXPECT_TRUE(loaded(*w, rec, "halvix://localhost/linked"));
  EXPECT_TRUE(rec.navigated("halvix://localhost/linked"));
}

TEST_F(GtkBackendTest, DocumentStartScriptsRunInOrderInTheTopFrameOnly) {
  Recorder rec;
  auto spec = spec_for("main", "halvix://localhost/page?frame", rec);
  spec.document_start_scripts = {"window.__order = (window.__order || []).concat('first');",
                                 "window.__order = (window.__order || []).concat('second');"};
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/page?frame"));
  auto top = ask(*w, rec, "window.__order");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->first, "first,second");

  std::optional<std::pair<std::string, std::string>> frame;
  ASSERT_TRUE(spin_until([&] {
    frame = ask(*w, rec,
                "(function () { var f = document.querySelector('iframe');"
                " return f && f.contentDocument && f.contentDocument.readyState === 'complete'"
                " ? f.contentDocument.title + ':' + f.contentWindow.__order : 'pending'; })()");
    return frame && frame->first != "pending";
  }));
  EXPECT_EQ(frame->first, "Loading:undefined");
}

TEST_F(GtkBackendTest, WindowOpenAsksTheNewWindowHookAndADenyYieldsNoWindow) {
  Recorder rec;
  std::vector<std::string> asked;
  bool had_opener = false;
  auto spec = spec_for("main", "halvix://localhost/start", rec);
  spec.hooks.new_window = [&](const url::Url& u, WindowFeatures features) {
    asked.push_back(u.href());
    had_opener = features.opener != nullptr;
    return NewWindowAnswer::deny();
  };
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));
  auto opened = ask(*w, rec, "window.open('/popup?x=1', '_blank') === null");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->first, "true");
  EXPECT_EQ(asked, std::vector<std::string>{"halvix://localhost/popup?x=1"});
  EXPECT_TRUE(had_opener);
}

// An empty address means about:blank, as in HTML: the hook sees about:blank and its popup opens.
TEST_F(GtkBackendTest, EmptyWindowOpenAddressIsAboutBlankAndMakesAPopup) {
  Recorder rec;
  PopupKeeper kept;
  const auto& asked = kept.asked;
  auto& popups = kept.popups;
  auto spec = spec_for("main", "halvix://localhost/start", rec);
  keep_popups(spec, kept);
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));
  for (const char* call : {"window.open()", "window.open('')"}) {
    auto opened = ask(*w, rec, "(function () { var p = " + std::string(call) + "; return p !== null && p.location.href; })()");
    ASSERT_TRUE(opened) << call;
    EXPECT_EQ(opened->first, "about:blank") << call;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"about:blank", "about:blank"}));
  ASSERT_EQ(popups.size(), 2u);
  for (auto& p : popups) {
    EXPECT_TRUE(spin_until([&] { return p->native().is_visible().ok() && *p->native().is_visible(); }));
    ASSERT_TRUE(p->native().close());
  }
}

TEST_F(GtkBackendTest, CreateAnswerOpensARelatedWindowThatKeepsItsOpenerAndSharesScripts) {
  Recorder rec, popup_rec;
  std::shared_ptr<Window> popup;
  auto spec = spec_for("main", "halvix://localhost/start", rec);
  spec.document_start_scripts = {"window.__mainScript = 'main';"};
  spec.hooks.new_window = [&](const url::Url&, WindowFeatures features) {
    auto popup_spec = spec_for("popup", "about:blank", popup_rec);
    popup_spec.opener = std::move(features.opener);
    popup_spec.inner_size = LogicalSize{520, 680};
    popup_spec.document_start_scripts = {"window.__popupScript = 'popup';"};
    auto native = backend->create_window(std::move(popup_spec));
    if (!native) return NewWindowAnswer::deny();
    popup = std::make_shared<Window>(nullptr, "popup", std::move(*native));
    return NewWindowAnswer::create(popup);
  };
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));
  auto opened = ask(*w, rec, "(window.__child = window.open('/popup', '_blank')) !== null");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->first, "true");
  ASSERT_TRUE(popup);
  NativeWindow& p = popup->native();
  // The popup's pages run with the opener's content manager; their messages still reach the popup.
  ASSERT_TRUE(loaded(p, popup_rec, "halvix://localhost/popup"));
  EXPECT_TRUE(popup_rec.navigated("halvix://localhost/popup"));

  auto seen = ask(p, popup_rec, "window.opener.location.pathname + '|' + window.__popupScript + '|' + window.__mainScript");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->first, "/start|popup|main");
  EXPECT_TRUE(spin_until([&] {
    auto size = p.inner_size();
    return size && *size == PhysicalSize{520, 680};
  }));

  // The popup's scripts reach the opener's later pages too.
  ASSERT_TRUE(w->navigate("halvix://localhost/again"));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/again"));
  auto main_sees = ask(*w, rec, "window.__popupScript + '|' + window.__mainScript");
  ASSERT_TRUE(main_sees);
  EXPECT_EQ(main_sees->first, "popup|main");

  // A page's window.close() closes the popup through the usual close path.
  ASSERT_TRUE(p.evaluate_script("window.close()"));
  EXPECT_TRUE(spin_until([&] { return popup_rec.saw(WindowEventKind::Destroyed); }));
  EXPECT_TRUE(popup_rec.saw(WindowEventKind::CloseRequested));
  EXPECT_FALSE(p.current_url());
}

// A view made for a new-window request takes the user agent of its own spec, not WebKit's default
// nor its opener's, and moves to the position that the page asked for while keeping its own size.
// The host is one for which WebKitGTK's site quirks would present a user agent of their own.
TEST_F(GtkBackendTest, PopupHasItsOwnUserAgentAndTheRequestedPosition) {
  Recorder rec, popup_rec;
  std::shared_ptr<Window> popup;
  auto spec = spec_for("main", "halvix://accounts.google.com/start", rec);
  spec.user_agent = "MainAgent/1.0";
  spec.hooks.new_window = [&](const url::Url&, WindowFeatures features) {
    auto popup_spec = spec_for("popup", "about:blank", popup_rec);
    popup_spec.user_agent = "PopupAgent/2.0";
    popup_spec.opener = std::move(features.opener);
    popup_spec.inner_size = LogicalSize{520, 680};
    auto native = backend->create_window(std::move(popup_spec));
    if (!native) return NewWindowAnswer::deny();
    popup = std::make_shared<Window>(nullptr, "popup", std::move(*native));
    return NewWindowAnswer::create(popup);
  };
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://accounts.google.com/start"));
  ASSERT_TRUE(w->evaluate_script("window.open('/popup', '_blank', 'left=210,top=130,width=300,height=200')"));
  ASSERT_TRUE(spin_until([&] { return popup != nullptr; }));
  NativeWindow& p = popup->native();
  ASSERT_TRUE(loaded(p, popup_rec, "halvix://accounts.google.com/popup"));

  auto agent = ask(p, popup_rec, "navigator.userAgent");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->first, "PopupAgent/2.0");
  auto main_agent = ask(*w, rec, "navigator.userAgent");
  ASSERT_TRUE(main_agent);
  EXPECT_EQ(main_agent->first, "MainAgent/1.0");

  EXPECT_TRUE(spin_until([&] { return p.outer_position().ok() && *p.outer_position() == PhysicalPosition{210, 130}; }));
  EXPECT_TRUE(spin_until([&] { return p.inner_size().ok() && *p.inner_size() == PhysicalSize{520, 680}; }));
  ASSERT_TRUE(p.close());
  ASSERT_TRUE(spin_until([&] { return popup_rec.saw(WindowEventKind::Destroyed); }));
}

// Whatever position a page asks for, the whole popup lands on a monitor's work area (the Xvfb
// screen here, 1920x1080 with no panels), where the user can see and close it.
TEST_F(GtkBackendTest, PopupAskedForOffScreenLandsWhollyOnScreen) {
  const std::pair<const char*, PhysicalPosition> cases[] = {
      {"left=-5000,top=-5000", {0, 0}},
      {"left=50000,top=50000", {1920 - 520, 1080 - 680}},
      {"left=1700,top=-20", {1920 - 520, 0}},
  };
  Recorder rec;
  PopupKeeper kept;
  auto& popups = kept.popups;
  auto spec = spec_for("main", "halvix://localhost/start", rec);
  keep_popups(spec, kept, LogicalSize{520, 680});
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));
  for (const auto& [features, expected] : cases) {
    const std::size_t before = popups.size();
    ASSERT_TRUE(w->evaluate_script("window.open('/popup', '_blank', '" + std::string(features) + "')"));
    ASSERT_TRUE(spin_until([&] { return popups.size() > before; })) << features;
    NativeWindow& p = popups.back()->native();
    EXPECT_TRUE(spin_until([&, want = expected] {
      auto at = p.outer_position();
      return at && *at == std::optional<PhysicalPosition>(want);
    })) << features;
    EXPECT_EQ(*p.inner_size(), (PhysicalSize{520, 680})) << features;
    ASSERT_TRUE(p.close());
  }
}

// A popup runs with its opener's message handler, which names no sender. Each message still reaches
// the window whose document sent it, with that document's address; one whose sender cannot be told
// (no token, or a token no view holds) reaches the opener's window with no address.
TEST_F(GtkBackendTest, PageMessagesReachTheWindowThatSentThem) {
  Recorder rec, popup_rec;
  std::shared_ptr<Window> popup;
  auto spec = spec_for("main", "halvix://localhost/start", rec);
  spec.hooks.new_window = [&](const url::Url&, WindowFeatures features) {
    auto popup_spec = spec_for("popup", "about:blank", popup_rec);
    popup_spec.opener = std::move(features.opener);
    auto native = backend->create_window(std::move(popup_spec));
    if (!native) return NewWindowAnswer::deny();
    popup = std::make_shared<Window>(nullptr, "popup", std::move(*native));
    return NewWindowAnswer::create(popup);
  };
  auto w = open(std::move(spec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));
  ASSERT_TRUE(w->evaluate_script("window.open('halvix://elsewhere/popup')"));
  ASSERT_TRUE(spin_until([&] { return popup != nullptr; }));
  NativeWindow& p = popup->native();
  ASSERT_TRUE(loaded(p, popup_rec, "halvix://elsewhere/popup"));

  // Both post at once, through their channels, again and again.
  const std::size_t main_before = rec.messages.size(), popup_before = popup_rec.messages.size();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w->evaluate_script("window.__halvix_channel.post('from main')"));
    ASSERT_TRUE(p.evaluate_script("window.__halvix_channel.post('from popup')"));
  }
  ASSERT_TRUE(spin_until([&] { return rec.messages.size() == main_before + 3 && popup_rec.messages.size() == popup_before + 3; }));
  for (std::size_t i = main_before; i < rec.messages.size(); ++i)
    EXPECT_EQ(rec.messages[i], std::make_pair(std::string("from main"), std::string("halvix://localhost/start")));
  for (std::size_t i = popup_before; i < popup_rec.messages.size(); ++i)
    EXPECT_EQ(popup_rec.messages[i], std::make_pair(std::string("from popup"), std::string("halvix://elsewhere/popup")));

  // The popup cannot read the opener's token, nor pass off a made-up one or none as anyone's.
  auto peek = ask(p, popup_rec, "(function () { try { return window.opener.__halvix_channel.document; } catch (e) { return e.name; } })()");
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->first, "SecurityError");
  const std::size_t before = rec.messages.size();
  ASSERT_TRUE(p.evaluate_script("window.webkit.messageHandlers.halvix.postMessage({document: 'made up', body: 'forged'});"
                                "window.webkit.messageHandlers.halvix.postMessage('bare')"));
  ASSERT_TRUE(spin_until([&] { return rec.messages.size() == before + 2; }));
  EXPECT_EQ(rec.messages[before], std::make_pair(std::string("forged"), std::string()));
  EXPECT_EQ(rec.messages[before + 1], std::make_pair(std::string("bare"), std::string()));

  // A new document in the popup has a new token, and is credited with its own address.
  ASSERT_TRUE(p.navigate("halvix://elsewhere/next"));
  ASSERT_TRUE(loaded(p, popup_rec, "halvix://elsewhere/next"));
  auto again = ask(*w, rec, "'main again'");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->second, "halvix://localhost/start");

  ASSERT_TRUE(p.close());
  ASSERT_TRUE(spin_until([&] { return popup_rec.saw(WindowEventKind::Destroyed); }));
  auto alone = ask(*w, rec, "'alone'");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->second, "halvix://localhost/start");
}

// Who may have sent a message is fixed when it arrives. A popup's first message carries a token
// the shell has not seen, so the views are asked for theirs; when the popup goes before that is
// settled, only the main window is left, yet the message is never credited to it: it reaches the
// popup (had it answered in time) or goes out with no address.
TEST_F(GtkBackendTest, APopupsMessageIsNeverCreditedToTheMainWindowWhenThePopupGoes) {
  struct Case {
    const char* name;
    const char* popup_script;
    enum { PageCloses, ClosedWhileAsked, GoneBeforeRead } end;
  };
  const Case cases[] = {
      {"the page posts, then closes its window", "post(); window.close();", Case::PageCloses},
      // The page stays busy, so the views' answers wait while the window is closed from outside.
      {"the window is closed while the views are asked", "post(); var t = Date.now(); while (Date.now() - t < 1500) {}",
       Case::ClosedWhileAsked},
      // The message is on its way while the shell's loop is held; the window goes before it is read.
      {"the window is gone before its message is read", "post();", Case::GoneBeforeRead},
  };
  // The opener hears that the popup's page did post (its own message names no sender at all).
  const std::string post =
      "function post() { window.__halvix_channel.post('from popup'); window.opener.postMessage('posted', '*'); }";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    PopupKeeper kept;
    auto spec = spec_for("main", "halvix://localhost/start", rec);
    keep_popups(spec, kept);
    auto w = open(std::move(spec));
    ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));
    ASSERT_TRUE(w->evaluate_script("addEventListener('message', function (e) { window.__heard = e.data; })"));
    // The popup's page posts nothing before the case's script: its token is new to the shell.
    ASSERT_TRUE(w->evaluate_script("window.open('halvix://elsewhere/popup')"));
    ASSERT_TRUE(spin_until([&] {
      if (kept.popups.empty()) return false;
      auto at = kept.popups.front()->native().current_url();
      return at && *at == "halvix://elsewhere/popup" && kept.recorders.front()->loads_finished > 0;
    }));
    NativeWindow& p = kept.popups.front()->native();
    Recorder& popup_rec = *kept.recorders.front();
    ASSERT_TRUE(p.evaluate_script(post + c.popup_script));
    if (c.end == Case::ClosedWhileAsked) {
      spin_for(300ms);  // the message is in; the page is still busy, so no view has answered yet
      ASSERT_TRUE(p.close());
    } else if (c.end == Case::GoneBeforeRead) {
      std::this_thread::sleep_for(500ms);
      gtk_widget_destroy(GTK_WIDGET(toplevel("popup")));
    }
    ASSERT_TRUE(spin_until([&] { return popup_rec.saw(WindowEventKind::Destroyed); }));
    // Messages keep their order: once the main window's next one is in, the popup's was dealt with.
    std::optional<std::pair<std::string, std::string>> after;
    ASSERT_TRUE(spin_until([&] { return (after = ask(*w, rec, "window.__heard")) && after->first == "posted"; }));
    EXPECT_EQ(after->second, "halvix://localhost/start");
    for (const auto& [body, page] : rec.messages) {
      if (body != "from popup") continue;
      EXPECT_EQ(page, "") << "the popup's message was credited to the main window";
    }
    for (const auto& [body, page] : popup_rec.messages) {
      if (body != "from popup") continue;
      EXPECT_EQ(page, "halvix://elsewhere/popup");
    }
    w.reset();
    kept.popups.clear();
    spin_for(100ms);
  }
}

// A page shown again from the back-forward cache keeps the token it drew, while its view has
// committed since. With a popup open (so senders are told by their tokens) its messages are still
// its own. The shell turns the page cache off, so going back loads the page afresh; the cache is
// turned on here by hand to check that a restore is credited too.
TEST_F(GtkBackendTest, GoingBackWithAPopupOpenCreditsThePageShown) {
  struct Case {
    const char* name;
    bool page_cache;
    const char* kept;  // what a mark set before leaving reads after going back
  };
  const Case cases[] = {
      {"as built: the page loads afresh", false, "undefined"},
      {"page cache on: the page is restored", true, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    PopupKeeper kept;
    auto spec = spec_for("main", "halvix://localhost/first", rec);
    keep_popups(spec, kept);
    auto w = open(std::move(spec));
    WebKitWebView* view = web_view_of("main");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(webkit_settings_get_enable_page_cache(webkit_web_view_get_settings(view)));
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), c.page_cache);
    ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/first"));
    ASSERT_TRUE(w->evaluate_script("window.open('halvix://elsewhere/popup')"));
    ASSERT_TRUE(spin_until([&] { return !kept.popups.empty(); }));
    ASSERT_TRUE(loaded(kept.popups.front()->native(), *kept.recorders.front(), "halvix://elsewhere/popup"));

    auto first = ask(*w, rec, "(window.__kept = 1, 'first')");  // the page's token is now known
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, "halvix://localhost/first");
    ASSERT_TRUE(w->navigate("halvix://localhost/second"));
    ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/second"));
    ASSERT_TRUE(w->evaluate_script("history.back()"));
    ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/first"));

    for (int i = 0; i < 2; ++i) {  // and not only once
      auto back = ask(*w, rec, "String(window.__kept)");
      ASSERT_TRUE(back) << "the page's message was not credited to it";
      EXPECT_EQ(back->first, c.kept);
      EXPECT_EQ(back->second, "halvix://localhost/first");
    }
    auto popup = ask(kept.popups.front()->native(), *kept.recorders.front(), "'popup'");
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->second, "halvix://elsewhere/popup");
    w.reset();
    kept.popups.clear();
    spin_for(100ms);
  }
}

// A joint camera and microphone request is asked as two calls, microphone first, and combined.
TEST_F(GtkBackendTest, JointCaptureRequestAsksMicrophoneThenCameraAndCombines) {
  struct Case {
    PermissionAnswer microphone, camera;
    const char* outcome;
  };
  const Case cases[] = {
      {PermissionAnswer::Allow, PermissionAnswer::Allow, "granted"},
      {PermissionAnswer::Allow, PermissionAnswer::Deny, "NotAllowedError"},
      {PermissionAnswer::Deny, PermissionAnswer::Allow, "NotAllowedError"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    std::vector<PermissionKind> asked;
    auto spec = spec_for("main", "halvix://localhost/media", rec);
    spec.hooks.permission = [&](PermissionKind kind) {
      asked.push_back(kind);
      return kind == kPermissionMicrophone ? c.microphone : c.camera;
    };
    auto w = open(std::move(spec));
    GtkWindow* window = toplevel("main");
    ASSERT_NE(window, nullptr);
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_list_last(children)->data);
    g_list_free(children);
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/media"));

    ASSERT_TRUE(w->evaluate_script(
        "navigator.mediaDevices.getUserMedia({audio: true, video: true})"
        ".then(function (s) { s.getTracks().forEach(function (t) { t.stop(); }); return 'granted'; },"
        " function (e) { return e.name; })"
        ".then(function (r) { window.webkit.messageHandlers.halvix.postMessage('media:' + r); })"));
    ASSERT_TRUE(spin_until([&] {
      return std::any_of(rec.messages.begin(), rec.messages.end(), [](const auto& m) { return m.first.rfind("media:", 0) == 0; });
    }));
    auto result = std::find_if(rec.messages.begin(), rec.messages.end(), [](const auto& m) { return m.first.rfind("media:", 0) == 0; });
    EXPECT_EQ(result->first, std::string("media:") + c.outcome);
    EXPECT_EQ(asked, (std::vector<PermissionKind>{kPermissionMicrophone, kPermissionCamera}));
    w.reset();
    spin_for(100ms);
  }
}

// The page shown is the committed document. A page that has the shell load another address and asks
// for a device in the same breath is judged as itself: while the load is pending (the view's own
// address already names its target) nothing is granted, and the page's messages carry the committed
// document's address; once the page stops the load it is asked about, as itself.
TEST_F(GtkBackendTest, APendingLoadLendsItsAddressToNothing) {
  SilentServer slow;
  ASSERT_NE(slow.port(), 0);
  const std::string shown = "halvix://outside.example/media";
  const std::string target = "https://127.0.0.1:" + std::to_string(slow.port()) + "/app";
  Recorder rec;
  std::vector<std::string> asked_on;
  std::unique_ptr<NativeWindow> w;
  auto spec = spec_for("main", shown, rec);
  spec.hooks.permission = [&](PermissionKind) {
    auto page = w->current_url();
    asked_on.push_back(page ? *page : "no page");
    return PermissionAnswer::Allow;
  };
  spec.hooks.new_window = [&](const url::Url& address, WindowFeatures) {
    (void)w->navigate(address.href());  // as the shell does with an app address
    return NewWindowAnswer::deny();
  };
  w = open(std::move(spec));
  WebKitWebView* view = web_view_of("main");
  ASSERT_NE(view, nullptr);
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  ASSERT_TRUE(loaded(*w, rec, shown));
  bool target_started = false;
  const gulong on_load = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_STARTED) *static_cast<bool*>(flag) = true;
      }),
      &target_started);

  EXPECT_NE(capture(*w, rec, "{audio: true, video: true}", "window.open('" + target + "');"), "granted");
  EXPECT_EQ(target, webkit_web_view_get_uri(view));
  EXPECT_TRUE(asked_on.empty());
  auto sender = ask(*w, rec, "location.href");
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->first, shown);
  EXPECT_EQ(sender->second, shown);
  EXPECT_EQ(*w->current_url(), shown);

  // The page can stop only a load that has reached it; on a busy machine that comes after the view names it.
  ASSERT_TRUE(spin_until([&] { return target_started; }));
  g_signal_handler_disconnect(view, on_load);
  ASSERT_TRUE(w->evaluate_script("window.stop()"));
  ASSERT_TRUE(spin_until([&] { return shown == webkit_web_view_get_uri(view); }));
  EXPECT_EQ(capture(*w, rec, "{video: true}"), "granted");
  EXPECT_EQ(asked_on, std::vector<std::string>{shown});
}

// A same-document navigation moves the committed address within its origin; a new load replaces it.
TEST_F(GtkBackendTest, SameDocumentNavigationUpdatesThePageShown) {
  Recorder rec;
  auto w = open(spec_for("main", "halvix://localhost/first", rec));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/first"));
  ASSERT_TRUE(w->evaluate_script("history.pushState(null, '', '/pushed?x=1')"));
  EXPECT_TRUE(spin_until([&] { return *w->current_url() == "halvix://localhost/pushed?x=1"; }));
  auto sender = ask(*w, rec, "'after push'");
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->second, "halvix://localhost/pushed?x=1");
  ASSERT_TRUE(w->evaluate_script("location.href = '#part'"));
  EXPECT_TRUE(spin_until([&] { return *w->current_url() == "halvix://localhost/pushed?x=1#part"; }));
}

TEST_F(GtkBackendTest, MenuAcceleratorsReachCustomItemsAndCloseWindowCloses) {
  Recorder rec;
  auto w = open(spec_for("main", "halvix://localhost/start", rec));
  std::vector<std::string> chosen;
  MenuBar menu{{
      Submenu{"Halvix", true, {MenuItem{StandardItem::About}, MenuItem{StandardItem::Separator}, MenuItem{StandardItem::Hide}}},
      Submenu{"View", true, {MenuItem{CustomItem{"home", "Home", true, parse_accelerator("CmdOrCtrl+Shift+H")}},
                             MenuItem{CustomItem{"reload", "Reload", true, parse_accelerator("CmdOrCtrl+R")}}}},
      Submenu{"Window", true, {MenuItem{StandardItem::CloseWindow}}},
  }};
  ASSERT_TRUE(backend->set_application_menu(menu, [&](const std::string& id) { chosen.push_back(id); }));
  ASSERT_TRUE(loaded(*w, rec, "halvix://localhost/start"));

  GtkWindow* window = toplevel("main");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  ASSERT_TRUE(children && GTK_IS_MENU_BAR(children->data));
  GList* submenus = gtk_container_get_children(GTK_CONTAINER(children->data));
  EXPECT_EQ(g_list_length(submenus), 3u);
  g_list_free(submenus);
  g_list_free(children);

  press(window, GDK_KEY_h, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  ASSERT_TRUE(spin_until([&] { return chosen.size() == 1; }, 5s));
  press(window, GDK_KEY_r, GDK_CONTROL_MASK);
  ASSERT_TRUE(spin_until([&] { return chosen.size() == 2; }, 5s));
  EXPECT_EQ(chosen, (std::vector<std::string>{"home", "reload"}));

  press(window, GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_TRUE(spin_until([&] { return rec.saw(WindowEventKind::Destroyed); }, 5s));
  EXPECT_TRUE(rec.saw(WindowEventKind::CloseRequested));
}

TEST_F(GtkBackendTest, GeometryRoundTripsInPhysicalPixels) {
  Recorder rec;
  auto spec = spec_for("geometry", "halvix://localhost/", rec);
  spec.settings.width = 900;
  spec.settings.height = 700;
  spec.settings.decorations = false;
  auto w = open(std::move(spec));
  EXPECT_TRUE(spin_until([&] { return w->inner_size().ok() && *w->inner_size() == PhysicalSize{900, 700}; }));
  EXPECT_FALSE(*w->is_decorated());
  EXPECT_TRUE(*w->is_resizable());
  EXPECT_TRUE(*w->is_visible());

  ASSERT_TRUE(w->set_inner_size({640, 480}));
  EXPECT_TRUE(spin_until([&] { return *w->inner_size() == PhysicalSize{640, 480}; }));
  EXPECT_TRUE(spin_until([&] { return !rec.sizes.empty() && rec.sizes.back() == PhysicalSize{640, 480}; }));

  ASSERT_TRUE(w->set_outer_position({100, 120}));
  EXPECT_TRUE(spin_until([&] { return *w->outer_position() == PhysicalPosition{100, 120}; }));
  EXPECT_TRUE(spin_until([&] { return !rec.positions.empty() && rec.positions.back() == PhysicalPosition{100, 120}; }));

  ASSERT_TRUE(w->set_decorations(true));
  EXPECT_TRUE(*w->is_decorated());

  auto monitors = backend->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(monitors[0].size, (PhysicalSize{1920, 1080}));
  EXPECT_EQ(monitors[0].scale_factor, 1.0);
}

// What a window is asked comes back as configure events later; a settled window has reported them all.
TEST_F(GtkBackendTest, SettledWindowHasReportedWhatItWasAsked) {
  Recorder rec;
  auto w = open(spec_for("settle", "halvix://localhost/", rec));
  ASSERT_TRUE(w->set_outer_position({140, 90}));
  ASSERT_TRUE(w->set_inner_size({800, 600}));
  bool settled = false;
  std::vector<PhysicalPosition> positions_then;
  std::vector<PhysicalSize> sizes_then;
  w->when_settled([&] {
    settled = true;
    positions_then = rec.positions;
    sizes_then = rec.sizes;
  });
  ASSERT_TRUE(spin_until([&] { return settled; }));
  ASSERT_FALSE(positions_then.empty());
  EXPECT_EQ(positions_then.back(), (PhysicalPosition{140, 90}));
  ASSERT_FALSE(sizes_then.empty());
  EXPECT_EQ(sizes_then.back(), (PhysicalSize{800, 600}));

  // Asked again once mapped, with a request still in flight.
  ASSERT_TRUE(w->set_outer_position({260, 180}));
  settled = false;
  w->when_settled([&] {
    settled = true;
    positions_then = rec.positions;
  });
  ASSERT_TRUE(spin_until([&] { return settled; }));
  EXPECT_EQ(positions_then.back(), (PhysicalPosition{260, 180}));
}

// The toolkit window behind a label.
GtkWindow* toolkit_window(Backend& backend, const std::string& label) {
  for (const auto& record : static_cast<gtk::GtkBackend&>(backend).windows())
    if (record->alive() && record->label == label) return record->window;
  return nullptr;
}

// A window that is not shown cannot settle: its wait ends all the same, whether it was never shown,
// hidden before it mapped, or hidden after it had settled once.
TEST_F(GtkBackendTest, AWindowThatCannotSettleEndsItsWait) {
  struct Case {
    const char* name;
    bool visible;
    bool hide_before_wait;
    bool hide_after_wait;
  } cases[] = {
      {"never shown", false, false, false},
      {"hidden before it maps", true, false, true},
      {"hidden, then asked again", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    auto spec = spec_for("unsettled", "halvix://localhost/", rec);
    spec.settings.visible = c.visible;
    auto w = open(std::move(spec));
    ASSERT_TRUE(w);
    GtkWindow* toolkit = toolkit_window(*backend, "unsettled");
    ASSERT_NE(toolkit, nullptr);
    if (c.hide_before_wait) {
      bool first = false;
      w->when_settled([&] { first = true; });
      ASSERT_TRUE(spin_until([&] { return first; }));
      gtk_widget_hide(GTK_WIDGET(toolkit));
    }
    ASSERT_TRUE(w->set_outer_position({150, 110}));
    bool settled = false;
    w->when_settled([&] { settled = true; });
    if (c.hide_after_wait) gtk_widget_hide(GTK_WIDGET(toolkit));
    EXPECT_TRUE(spin_until([&] { return settled; }, 10s));
    EXPECT_FALSE(*w->is_visible());
  }
}

// A close request while the window settles closes it; the wait ends with the window, unanswered.
TEST_F(GtkBackendTest, ASettlingWindowStillCloses) {
  Recorder rec;
  auto w = open(spec_for("closing", "halvix://localhost/", rec));
  ASSERT_TRUE(w->set_outer_position({170, 130}));
  bool settled = false;
  w->when_settled([&] { settled = true; });
  ASSERT_TRUE(w->close());
  ASSERT_TRUE(spin_until([&] {
    return std::find(rec.events.begin(), rec.events.end(), WindowEventKind::Destroyed) != rec.events.end();
  }));
  EXPECT_NE(std::find(rec.events.begin(), rec.events.end(), WindowEventKind::CloseRequested), rec.events.end());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(settled);
  EXPECT_FALSE(w->is_visible());  // gone
}

TEST_F(GtkBackendTest, PostToMainQueuesTasksForTheMainThread) {
  const auto main_id = std::this_thread::get_id();
  bool queued_ran = false;
  backend->post_to_main([&] { queued_ran = true; });
  EXPECT_FALSE(queued_ran);  // never inline, not even on the main thread
  ASSERT_TRUE(spin_until([&] { return queued_ran; }, 5s));

  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    EXPECT_FALSE(backend->on_main_thread());
    backend->post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  ASSERT_TRUE(spin_until([&] { return ran.load(); }, 5s));
  EXPECT_EQ(ran_on, main_id);
}

TEST_F(GtkBackendTest, RequestExitRunsExitRequestedThenExitAndRunReturnsTheCode) {
  std::vector<std::string> log;
  BackendRunHooks hooks;
  hooks.ready = [&] {
    log.emplace_back("ready");
    std::thread([this] { backend->request_exit(3); }).detach();  // from another thread too
  };
  hooks.exit_requested = [&](int code) { log.push_back("exit_requested " + std::to_string(code)); };
  hooks.exit = [&](int code) { log.push_back("exit " + std::to_string(code)); };
  EXPECT_EQ(backend->run(std::move(hooks)), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"ready", "exit_requested 3", "exit 3"}));
}

// A logout, kill or Ctrl+C ends the run like Quit: exit requested, then exit, from the loop.
TEST_F(GtkBackendTest, TermIntAndHupSignalsEndTheRunLikeQuit) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    auto made = make_gtk_backend();
    ASSERT_TRUE(made) << made.error_text();
    std::vector<std::string> log;
    BackendRunHooks hooks;
    hooks.ready = [&] { std::thread([signal_number] { kill(getpid(), signal_number); }).detach(); };
    hooks.exit_requested = [&](int code) { log.push_back("exit_requested " + std::to_string(code)); };
    hooks.exit = [&](int code) { log.push_back("exit " + std::to_string(code)); };
    EXPECT_EQ((*made)->run(std::move(hooks)), 0) << signal_number;
    EXPECT_EQ(log, (std::vector<std::string>{"exit_requested 0", "exit 0"})) << signal_number;
  }
}

TEST_F(GtkBackendTest, ClosingTheLastWindowEndsTheRunWithZero) {
  std::vector<std::string> log;
  Recorder rec;
  std::unique_ptr<NativeWindow> w;
  BackendRunHooks hooks;
  hooks.ready = [&] {
    w = open(spec_for("main", "halvix://localhost/", rec));
    ASSERT_TRUE(w->close());
  };
  hooks.exit_requested = [&](int code) { log.push_back("exit_requested " + std::to_string(code)); };
  hooks.exit = [&](int code) { log.push_back("exit " + std::to_string(code)); };
  EXPECT_EQ(backend->run(std::move(hooks)), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"exit_requested 0", "exit 0"}));
  EXPECT_EQ(rec.events.front(), WindowEventKind::CloseRequested);
  EXPECT_TRUE(rec.saw(WindowEventKind::Destroyed));
}

class SystemBrowserTest : public GtkBackendTest {
 protected:
  void SetUp() override {
    GtkBackendTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("halvix-xdg-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // A stand-in opener that records its arguments, one per line, and exits with the given status.
  void fake_opener(int status) {
    auto script = dir / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (dir / "args").string()
                          << "'; done\nexit " << status << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  std::string recorded_args() {
    std::ifstream in(dir / "args");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Asks for the address and runs the loop until the outcome arrives.
  Result<void> open_and_wait(const std::string& address) {
    std::optional<Result<void>> outcome;
    backend->open_in_system_browser(address, [&](Result<void> r) { outcome = std::move(r); });
    EXPECT_FALSE(outcome) << "the outcome came before the call returned";
    if (!spin_until([&] { return outcome.has_value(); })) return make_error("no outcome");
    return std::move(*outcome);
  }
  std::filesystem::path dir;
  std::string old_path;
};

TEST_F(SystemBrowserTest, PassesTheAddressAsOneArgumentWithoutAShell) {
  fake_opener(0);
  const std::string address = "https://example.test/a b?x=$(touch pwned)&y='1';";
  ASSERT_TRUE(open_and_wait(address));
  EXPECT_EQ(recorded_args(), address + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(SystemBrowserTest, FailuresAreErrors) {
  fake_opener(4);
  auto failed = open_and_wait("mailto:someone@example.test");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error_text().find("status 4"), std::string::npos) << failed.error_text();

  auto option = open_and_wait("--manual");
  EXPECT_FALSE(option);
  EXPECT_EQ(recorded_args(), "mailto:someone@example.test\n");  // the option-like text never ran

  setenv("PATH", dir.string().c_str(), 1);
  std::filesystem::remove(dir / "xdg-open");
  auto missing = open_and_wait("https://example.test/");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error_text().find("could not start xdg-open"), std::string::npos) << missing.error_text();
}

// The opener starts with every signal at its default and none blocked, whatever the shell ignores or blocks.
TEST_F(SystemBrowserTest, TheOpenerStartsWithDefaultSignals) {
  const auto state = dir / "state";
  auto script = dir / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\n" << halvix::test::record_signal_state(state) << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  {
    const halvix::test::ParentSignalState parent;
    ASSERT_TRUE(open_and_wait("https://example.test/"));
  }
  EXPECT_EQ(halvix::test::recorded_signal_state(state), halvix::test::kDefaultSignalState);
}

// An opener that runs until the user closes the browser must not hold up the window: the loop
// keeps running (a timer fires) while it runs, and the outcome comes when it ends.
TEST_F(SystemBrowserTest, ASlowOpenerDoesNotStopTheMainLoop) {
  const auto started = dir / "started";
  const auto release = dir / "release";
  auto script = dir / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\n: > '" << started.string() << "'\nwhile [ ! -e '" << release.string()
                        << "' ]; do sleep 0.05; done\nexit 0\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  std::optional<Result<void>> outcome;
  backend->open_in_system_browser("https://example.test/", [&](Result<void> r) { outcome = std::move(r); });
  ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(started); }));
  int ticks = 0;
  guint timer = g_timeout_add(10, [](gpointer data) -> gboolean { return ++*static_cast<int*>(data) < 3; }, &ticks);
  EXPECT_TRUE(spin_until([&] { return ticks >= 3; }));
  EXPECT_FALSE(outcome) << "the opener has not ended yet";
  if (ticks < 3) g_source_remove(timer);

  std::ofstream(release).flush();
  ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
}

}  // namespace
}  // namespace halvix::platform
