// The web context: its web processes sandboxed, and its cookies, storage and caches kept per
// edition, in folders named by the identifier under the user's XDG data and cache folders,
// private to the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

std::string xdg_folder(const char* variable, const char* under_home) {
  const char* value = g_getenv(variable);
  if (value && g_path_is_absolute(value)) return value;  // a relative value is invalid and ignored
  return std::string(g_get_home_dir()) + "/" + under_home;
}

// 0700 whatever the umask, also when the folder is already there: WebKit creates its files
// inside, under the process's umask.
bool make_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

// Made before WebKit opens it, so the cookie store is 0600; SQLite gives its journals the
// database's mode.
bool make_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool fine = ::fchmod(fd, 0600) == 0;
  return ::close(fd) == 0 && fine;
}

}  // namespace

WebsiteDataFolders website_data_folders(const std::string& identifier) {
  return {xdg_folder("XDG_DATA_HOME", ".local/share") + "/" + identifier,
          xdg_folder("XDG_CACHE_HOME", ".cache") + "/" + identifier};
}

WebKitWebContext* make_web_context(const std::string& identifier) {
  // Without a name to keep them under, or where the folders cannot be made private, nothing is
  // kept beyond the run.
  WebKitWebsiteDataManager* manager = nullptr;
  std::string cookies;
  if (!identifier.empty() && identifier.find('/') == std::string::npos && identifier != "." && identifier != "..") {
    auto folders = website_data_folders(identifier);
    cookies = folders.data + "/cookies.sqlite";
    if (make_private_folder(folders.data) && make_private_folder(folders.cache) && make_private_file(cookies))
      manager = webkit_website_data_manager_new("base-data-directory", folders.data.c_str(), "base-cache-directory",
                                                folders.cache.c_str(), nullptr);
  }
  if (!manager) manager = webkit_website_data_manager_new_ephemeral();
  else
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // One context for every window of the application, so they share cookies, caches and processes.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Web content runs confined (bubblewrap), as system web views elsewhere do; this must be set
  // before the first web process starts.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return context;
}

}  // namespace halvix::platform::gtk
