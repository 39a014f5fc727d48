// Downloads through the real WebKitGTK backend: pages from a loopback HTTP server offer files as
// attachments, in types the view cannot show, and through a download link; nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <unistd.h>

#include "gtk_test_support.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform {
namespace {

using gtk_test::spin_until;

// A loopback HTTP server on the main context: each path answers with a type, optional headers
// and a body; requests are counted by path.
class PageServer {
 public:
  struct Page {
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // Listens on a loopback port the system picks (port 0), IPv4 only. A listen failure is recorded
  // with ADD_FAILURE rather than stopping the test.
  explicit PageServer(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
    server_ = soup_server_new("server-header", "test", nullptr);
    soup_server_add_handler(server_, nullptr, &PageServer::handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) {
      char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      base_ = text;
      g_free(text);
      if (!base_.empty() && base_.back() == '/') base_.pop_back();
    }
    // Frees both the list and each GUri it holds.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~PageServer() {
    // Stops listening before the last reference is dropped, so no handler runs on a freed
    // PageServer.
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string url(const std::string& path) const { return base_ + path; }
  // Reports 0 for a path never requested, without inserting into counts_, so it stays const.
  int requests(const std::string& path) const { return counts_.count(path) ? counts_.at(path) : 0; }

 private:
  // Registered for every path with this object as user data. Each request is counted before the
  // lookup, so requests for unknown paths are counted too.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto& self = *static_cast<PageServer*>(data);
    ++self.counts_[path];
    auto found = self.pages_.find(path);
    if (found == self.pages_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Extra headers are appended before the status and body are set. An attachment page sends
    // Content-Disposition this way.
    for (const auto& [name, value] : found->second.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_COPY has libsoup copy the body, so the response does not point into pages_.
    soup_server_message_set_response(message, found->second.type.c_str(), SOUP_MEMORY_COPY, found->second.body.data(),
                                     found->second.body.size());
  }

  std::map<std::string, Page> pages_;
  std::map<std::string, int> counts_;
  SoupServer* server_ = nullptr;
  std::string base_;
};

// Counters filled by WebKit signal handlers: downloads started, downloads failed with a
// cancelled-by-user error, and destination files created.
struct DownloadLog {
  int started = 0;
  int cancelled = 0;
  int destinations = 0;
};

class GtkDownloadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_test::start_private_display()) << "Xvfb did not start"; }
};

TEST_F(GtkDownloadsTest, AttachmentsUnshowableTypesAndDownloadLinksWriteNothing) {
  // The process id makes the file names unique per run, and the final loop looks for exactly these
  // names.
  const std::string tag = "halvix-download-test-" + std::to_string(getpid());
  const std::string secret = "not for the disk " + tag;
  const std::string attachment = "attachment; filename=\"" + tag + "-a.txt\"";
  PageServer server({
      {"/", {"text/html",
             "<!doctype html><title>files</title><iframe src=\"/framed\"></iframe>"
             "<a id=\"link\" href=\"/plain\" download=\"" + tag + "-link.txt\">save</a>", {}}},
      {"/framed", {"text/plain", secret, {{"Content-Disposition", attachment}}}},
      {"/attachment", {"text/plain", secret, {{"Content-Disposition", attachment}}}},
      {"/unshowable", {"application/x-halvix-test", secret, {}}},
      {"/plain", {"text/plain", secret, {}}},
  });

  auto made = make_gtk_backend();
  ASSERT_TRUE(made) << made.error_text();
  std::shared_ptr<Backend> backend = *made;
  ASSERT_TRUE(backend->prepare(BuiltInContext{}));
  // A reference dynamic_cast throws if the backend is not the GTK one. The test then errors
  // instead of dereferencing a bad pointer.
  auto& gtk_backend = dynamic_cast<gtk::GtkBackend&>(*backend);

  DownloadLog log;
  NativeWindowSpec spec;
  spec.label = "main";
  spec.settings.title = "files";
  spec.start_url = server.url("/");
  auto window = backend->create_window(std::move(spec));
  ASSERT_TRUE(window) << window.error_text();
  // Connected after the backend's own handler, so it sees what that one left running.
  g_signal_connect(gtk_backend.web_context(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                     // Unary plus turns each capture-free lambda into a plain function pointer, so
                     // it can pass through G_CALLBACK; state travels only through the data
                     // pointer.
                     auto* downloads = static_cast<DownloadLog*>(data);
                     ++downloads->started;
                     // Only a cancelled-by-user failure is counted. Any other download error
                     // leaves cancelled unchanged, so the wait below would time out.
                     g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer d) {
                       if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                         ++static_cast<DownloadLog*>(d)->cancelled;
                     }), downloads);
                     // A created-destination signal would mean a file was made on disk, so
                     // destinations must stay 0.
                     g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, char*, gpointer d) {
                       ++static_cast<DownloadLog*>(d)->destinations;
                     }), downloads);
                   }),
                   &log);
  // Only one window was created, so the first entry is its web view.
  WebKitWebView* view = gtk_backend.windows().front()->view;
  int finished_loads = 0, failed_loads = 0;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
  }), &finished_loads);
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
    ++*static_cast<int*>(data);
    // Returning FALSE leaves the load failure to other handlers and the default handling.
    return FALSE;
  }), &failed_loads);

  // The page's load ends only once its frame's response has been decided.
  ASSERT_TRUE(spin_until([&] { return finished_loads >= 1; }));
  // The framed attachment was requested exactly once, without reaching download-started (checked
  // below).
  EXPECT_EQ(server.requests("/framed"), 1);

  // Top-level loads of an attachment and of a type the view cannot show fail; the page stays.
  for (const char* path : {"/attachment", "/unshowable"}) {
    // Snapshot taken per path, so each iteration waits for its own new failure rather than an
    // earlier one.
    const int failed_before = failed_loads;
    ASSERT_TRUE((*window)->navigate(server.url(path)));
    ASSERT_TRUE(spin_until([&] { return failed_loads > failed_before; })) << path;
    EXPECT_EQ(server.requests(path), 1) << path;
    // The failed navigation leaves the view on the starting page.
    EXPECT_EQ(*(*window)->current_url(), server.url("/")) << path;
  }
  // Neither the frame nor the two top-level loads reached download-started.
  EXPECT_EQ(log.started, 0);

  // A download link starts a download, which is cancelled before it has a place on disk.
  ASSERT_TRUE((*window)->evaluate_script("document.getElementById('link').click()"));
  // The click reaches download-started, and the download must then end with a cancelled-by-user
  // failure.
  ASSERT_TRUE(spin_until([&] { return log.cancelled == 1; }));
  EXPECT_EQ(log.started, 1);
  EXPECT_EQ(log.destinations, 0);

  // Where WebKit would have saved them.
  for (const char* folder : {g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()}) {
    // The special download directory can be unset, in which case the call returns null.
    if (!folder) continue;
    // Checks both the tagged file names and the bare path names a download might fall back to.
    for (const auto& name : {tag + "-a.txt", tag + "-link.txt", std::string("unshowable"), std::string("attachment")})
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / name)) << folder << "/" << name;
  }
}

}  // namespace
}  // namespace halvix::platform
