// Helpers for the updater tests: processes, real minisign keys and signatures, tar.gz packages,
// and the loopback HTTPS feed server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_client.h"

namespace halvix::test {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a program with its arguments (no shell); yields its exit status, or -1 when it cannot run.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);

// A minisign key pair made by the `minisign` command.
struct MinisignKey {
  fs::path public_key_file;
  fs::path secret_key_file;
  std::string pubkey_base64;  // base64 of the public-key file, as the updater settings hold it
};
MinisignKey make_minisign_key(const fs::path& folder, std::string_view name);
// Signs the file with `minisign -S` (pre-hashed, or legacy with -l) and yields the base64 of the
// signature file, as a feed holds it. An empty trusted comment keeps minisign's default.
std::string sign_file(const MinisignKey& key, const fs::path& file, bool legacy = false,
                      std::string_view trusted_comment = {});

// Archive entries for make_tar_gz.
struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
  std::string path;
  std::string content;  // File: bytes; Symlink/Hardlink: target
  unsigned mode = 0;    // File: permission bits (0: 0755)
};
std::string make_tar_gz(const std::vector<TarEntry>& entries);
// A package holding "<bundle>/Contents/MacOS/halvix" with the version as its content, and an
// Info.plist; bundle defaults to "Halvix.app".
std::string make_bundle_package(std::string_view version, std::string_view bundle = "Halvix.app");
// Makes "<folder>/Halvix.app/Contents/MacOS/halvix" holding the version; yields the executable.
fs::path make_installed_bundle(const fs::path& folder, std::string_view version);

// A 64-bit ELF file of section headers and the sections' bytes, no program: what the installer reads.
std::string elf_with_sections(const std::vector<std::pair<std::string, std::string>>& sections);
// Such a file naming the release in its ".halvix.version" section, as a shell executable does.
std::string versioned_executable(std::string_view version);
// make_bundle_package with versioned_executable(version) as the executable.
std::string make_versioned_package(std::string_view version);

// The loopback HTTPS server of support/feed_server.py with a CA made at start.
class FeedServer {
 public:
  FeedServer() : FeedServer(nullptr) {}
  // With another server's CA and certificate: a client that trusts one trusts both, as it would two
  // hosts on the internet.
  explicit FeedServer(const FeedServer* same_certificate_as);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  const fs::path& ca_file() const { return ca_file_; }
  std::string url(std::string_view path) const;  // "https://localhost:<port>/<path>"
  // Serves bytes at the path with a status; status without bytes serves an empty body.
  void serve(std::string_view path, std::string_view body, int status = 200);
  void remove(std::string_view path);
  // Answers the path with a redirect to the location, with that body.
  void redirect(std::string_view path, std::string_view location, int status = 302, std::string_view body = {});
  // Answers the path badly instead (see feed_server.py): "stall", "endless", "trickle N SECONDS",
  // "length N".
  void misbehave(std::string_view path, std::string_view mode);
  // Requests so far as "<path>\t<Accept>\t<User-Agent>" lines; clear_log forgets them.
  std::vector<std::string> requests() const;
  void clear_log();
  // Client options that trust this server's CA, with a 2-second stall window.
  http::ClientOptions client_options() const;

 private:
  TempDir dir_;
  fs::path ca_file_;
  int port_ = 0;
  int pid_ = -1;
  int stdin_fd_ = -1;
};

// The machine's processor name as uname reports it ("x86_64", "aarch64"), and the feed's platform
// keys for this system on it: "linux-<processor>-app" with app, else "linux-<processor>".
std::string machine_name();
std::string platform_key(bool app = true);

// The folder of this area's support files (set at build time).
fs::path support_dir();

}  // namespace halvix::test
