// The application's own scheme: pages of the embedded front end, served without a CSP.
#include <array>
#include <utility>

#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

constexpr const char* kScheme = "halvix";

void serve(WebKitURISchemeRequest* request, gpointer data) {
  // The data is the heap-held shared_ptr box made in register_app_scheme. Reading through it sees
  // whatever was later assigned to the shared EmbeddedAssets object.
  const auto& assets = **static_cast<std::shared_ptr<const EmbeddedAssets>*>(data);
  // A null path counts as empty. Stripping the leading slashes makes the lookup key "/" plus a
  // relative path.
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  while (!path.empty() && path.front() == '/') path.erase(0, 1);

  // A page found under its own path keeps its own type; every fallback is an HTML page.
  std::string type = "text/html";
  std::optional<std::string> page;
  // An empty path skips the direct lookup and goes straight to resolve_app_page. "/app.js" found
  // directly gets text/javascript.
  if (!path.empty()) page = assets.get("/" + path);
  if (page)
    type = content_type_for(path);
  else
    page = resolve_app_page(assets, path);

  // A path that neither lookup resolves ends the request with G_IO_ERROR_NOT_FOUND, naming the
  // full URI.
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page at %s", webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The page moves into a heap string that the GBytes frees through its free function, so the body
  // outlives this call without its bytes being copied.
  auto* bytes = new std::string(std::move(*page));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(body)), type.c_str());
  // Both local references are released once the request has been finished with the stream.
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html"}, {"htm", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"wasm", "application/wasm"}, {"txt", "text/plain"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  // Only the last segment's last dot counts. "lib/app.min.JS" gives ext "JS", which becomes "js",
  // which gives text/javascript. "a.b/readme" has no dot in "readme", so it gives
  // application/octet-stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // ASCII lowercasing lets "LOGO.PNG" match the "png" entry.
  for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const EmbeddedAssets> assets) {
  // The shared_ptr is boxed on the heap because the handler only receives a gpointer. The destroy
  // notify deletes the box when the scheme's registration ends.
  auto* holder = new std::shared_ptr<const EmbeddedAssets>(std::move(assets));
  webkit_web_context_register_uri_scheme(context, kScheme, serve, holder, [](gpointer p) {
    delete static_cast<std::shared_ptr<const EmbeddedAssets>*>(p);
  });
  // A secure context for the local pages; "local" keeps remote pages from loading or linking to them.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kScheme);
}

}  // namespace halvix::platform::gtk
