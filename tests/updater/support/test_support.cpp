// Test helpers for the updater tests.
#include "test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace halvix::test {

// mkdtemp replaces the XXXXXX in place in the string's buffer and creates a folder with that
// unique name; failure throws.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "halvix-upd-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Removes the folder and everything in it, ignoring errors so the destructor cannot throw.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Runs argv[0], searched on PATH, with stdin at /dev/null and returns its exit status. The result
// is -1 if pipe or fork fails or the program is killed by a signal; a failed exec shows as 127.
// With `output`, everything the program writes to stdout is returned there.
int run_program(const std::vector<std::string>& argv, std::string* output) {
  // Made before the fork: a child of a threaded test must not allocate (another thread may have held
  // the allocator's lock at the fork).
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    // Without `output`, stdout goes to /dev/null instead, and the parent reads the pipe until the
    // child exits.
    if (!output) dup2(open("/dev/null", O_WRONLY), 1);
    // A program that reads its input gets end of file, so a prompt cannot wait on the test.
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    close(pipe_fds[0]);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent closes its write end, so the read loop ends once the child has closed the pipe's
  // write end.
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = std::move(out);
  // The exit code when the child exited normally, -1 when a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and truncates, so writing replaces any earlier content.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Uses the standard alphabet with padding. ENCODED_LEN counts a terminating NUL: 5 bytes give 9,
// so "hello" becomes "aGVsbG8=", 8 characters after the resize.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// -G makes a key pair, -W without a password so nothing prompts, and -f overwrites existing files.
// pubkey_base64 is base64 of the entire .pub file, both lines, the form the updater config and
// verify_update_signature take.
MinisignKey make_minisign_key(const fs::path& folder, std::string_view name) {
  MinisignKey key;
  key.public_key_file = folder / (std::string(name) + ".pub");
  key.secret_key_file = folder / (std::string(name) + ".key");
  if (run_program({"minisign", "-G", "-W", "-f", "-p", key.public_key_file.string(), "-s",
                   key.secret_key_file.string()}) != 0)
    throw std::runtime_error("minisign -G failed");
  key.pubkey_base64 = base64(read_file(key.public_key_file));
  return key;
}

// -l makes a legacy signature and -t replaces minisign's own trusted comment. The signature for a
// file F goes to F.minisig, overwriting the previous one, and is returned as base64 of that whole
// file.
std::string sign_file(const MinisignKey& key, const fs::path& file, bool legacy, std::string_view trusted_comment) {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_key_file.string(), "-m", file.string(),
                                   "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.emplace_back(trusted_comment);
  }
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(sig));
}

// Builds a gzip-compressed tar in memory. The write callback appends each block to `out` and
// reports it as fully taken.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  // No time in the gzip header: the same entries always make the same bytes.
  archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr);
  archive_write_set_format_pax_restricted(a.get());
  std::string out;
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A fixed mtime, together with the gzip option above, keeps the bytes the same between runs.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // A File entry with mode 0 gets 0755.
        archive_entry_set_perm(entry, e.mode ? e.mode : 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is a regular entry that names its target in `content` and carries no data.
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        archive_entry_set_perm(entry, 0644);
        break;
    }
    archive_write_header(a.get(), entry);
    // Only regular files with content get a data block, matching the size set on their header.
    if (e.kind == TarEntry::File && !e.content.empty()) archive_write_data(a.get(), e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the rest of the gzip stream into `out`, so `out` is complete only after this.
  archive_write_close(a.get());
  return out;
}

// The executable's content is the version text, and Current is a relative symlink to MacOS.
std::string make_bundle_package(std::string_view version, std::string_view bundle) {
  const std::string b(bundle);
  return make_tar_gz({{TarEntry::Dir, b, {}},
                      {TarEntry::Dir, b + "/Contents", {}},
                      {TarEntry::Dir, b + "/Contents/MacOS", {}},
                      {TarEntry::File, b + "/Contents/MacOS/halvix", std::string(version)},
                      {TarEntry::File, b + "/Contents/Info.plist", "<plist>" + std::string(version) + "</plist>"},
                      {TarEntry::Symlink, b + "/Contents/Current", "MacOS"}});
}

// Writes only the executable; write_file creates the bundle folders around it.
fs::path make_installed_bundle(const fs::path& folder, std::string_view version) {
  const fs::path exe = folder / "Halvix.app" / "Contents" / "MacOS" / "halvix";
  write_file(exe, version);
  return exe;
}

// Layout: the ELF header, the section bodies in order, the section-name table, then the header
// table with a null entry at index 0 and .shstrtab at index 1. With one section ".halvix.version"
// holding "2.0.3\0", the body sits at 64 with size 6. names is "\0.shstrtab\0.halvix.version\0",
// 27 bytes at 70, so e_shoff is 97 and e_shnum 3.
std::string elf_with_sections(const std::vector<std::pair<std::string, std::string>>& sections) {
  std::string names(1, '\0');
  names += ".shstrtab";
  names += '\0';
  std::vector<Elf64_Shdr> table(2);
  table[1].sh_name = 1;
  table[1].sh_type = SHT_STRTAB;
  std::string data;
  for (const auto& [name, bytes] : sections) {
    Elf64_Shdr header{};
    // A section's name is its offset into `names`, taken before the name is appended.
    header.sh_name = static_cast<Elf64_Word>(names.size());
    header.sh_type = SHT_PROGBITS;
    header.sh_offset = sizeof(Elf64_Ehdr) + data.size();
    header.sh_size = bytes.size();
    names += name;
    names += '\0';
    data += bytes;
    table.push_back(header);
  }
  // The string table follows all section bodies and is sized after every name is added.
  table[1].sh_offset = sizeof(Elf64_Ehdr) + data.size();
  table[1].sh_size = names.size();
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = sizeof(Elf64_Ehdr) + data.size() + names.size();
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<Elf64_Half>(table.size());
  header.e_shstrndx = 1;
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file += data + names;
  file.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(Elf64_Shdr));
  return file;
}

// The version is followed by a NUL, like a C char array placed in a section.
std::string versioned_executable(std::string_view version) {
  return elf_with_sections({{".halvix.version", std::string(version) + std::string(1, '\0')}});
}

// Same layout as make_bundle_package with the bundle named "Halvix.app", but the executable is an
// ELF file whose .halvix.version section holds the version.
std::string make_versioned_package(std::string_view version) {
  const std::string v(version);
  return make_tar_gz({{TarEntry::Dir, "Halvix.app", {}},
                      {TarEntry::Dir, "Halvix.app/Contents", {}},
                      {TarEntry::Dir, "Halvix.app/Contents/MacOS", {}},
                      {TarEntry::File, "Halvix.app/Contents/MacOS/halvix", versioned_executable(v)},
                      {TarEntry::File, "Halvix.app/Contents/Info.plist", "<plist>" + v + "</plist>"},
                      {TarEntry::Symlink, "Halvix.app/Contents/Current", "MacOS"}});
}

std::string machine_name() {
  utsname name{};
  if (uname(&name) != 0) throw std::runtime_error("uname failed");
  return name.machine;
}

// For a uname machine name m, gives "linux-m", or "linux-m-app" when `app` is true.
std::string platform_key(bool app) { return "linux-" + machine_name() + (app ? "-app" : ""); }

// ---- FeedServer ----

fs::path support_dir() { return HALVIX_UPDATER_SUPPORT_DIR; }

// With `same_certificate_as`, copies its CA, certificate and key so one CA file trusts both
// servers; otherwise make_test_ca.sh creates them. Any failure returns before the server process
// is started.
FeedServer::FeedServer(const FeedServer* same_certificate_as) {
  const fs::path dir = dir_.path();
  fs::create_directories(dir / "files");
  if (same_certificate_as) {
    std::error_code ec;
    for (const char* name : {"ca.pem", "server.pem", "server.key"})
      if (!fs::copy_file(same_certificate_as->dir_.path() / name, dir / name, ec)) return;
  } else if (run_program({"sh", (support_dir() / "make_test_ca.sh").string(), dir.string()}) != 0) {
    return;
  }
  // ca_file_ is set only once the certificate files exist.
  ca_file_ = dir / "ca.pem";

  int out_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) return;
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // The server gets SIGTERM if the test process dies, so it does not outlive it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out_pipe[1], 1);
    dup2(in_pipe[0], 0);
    close(out_pipe[0]);
    close(in_pipe[1]);
    const std::string script = (support_dir() / "feed_server.py").string();
    const std::string root = dir.string(), cert = (dir / "server.pem").string(), key = (dir / "server.key").string();
    execlp("python3", "python3", script.c_str(), root.c_str(), cert.c_str(), key.c_str(), nullptr);
    _exit(127);
  }
  pid_ = pid;
  close(out_pipe[1]);
  close(in_pipe[0]);
  stdin_fd_ = in_pipe[1];
  // Close-on-exec keeps later children, such as minisign runs, from inheriting the write end;
  // otherwise they would hold the server's input open after the destructor closes it.
  fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  std::string line;
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  close(out_pipe[0]);
  port_ = line.empty() ? 0 : std::atoi(line.c_str());
}

FeedServer::~FeedServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the server ends when its input closes
  if (pid_ > 0) {
    // Also sends SIGTERM, then waitpid reaps the process.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string FeedServer::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port_) + "/" + std::string(path);
}

// The body goes under files/. Removing the .location and .mode side files turns a redirected or
// misbehaving path back into a plain one, and a .status file holds any status other than 200.
void FeedServer::serve(std::string_view path, std::string_view body, int status) {
  const fs::path file = dir_.path() / "files" / std::string(path);
  std::error_code ec;
  for (const char* suffix : {".location", ".mode"}) fs::remove(file.string() + suffix, ec);
  write_file(file, body);
  const fs::path status_file = file.string() + ".status";
  if (status == 200) {
    // Without an error code; a missing file just makes remove return false.
    fs::remove(status_file);
  } else {
    write_file(status_file, std::to_string(status));
  }
}

void FeedServer::remove(std::string_view path) {
  const fs::path file = dir_.path() / "files" / std::string(path);
  std::error_code ec;
  // The empty suffix removes the body itself.
  for (const char* suffix : {"", ".status", ".location", ".mode"}) fs::remove(file.string() + suffix, ec);
}

// serve() deletes .location, so the location is written after it; the leading remove() clears any
// older mode.
void FeedServer::redirect(std::string_view path, std::string_view location, int status, std::string_view body) {
  remove(path);
  serve(path, body, status);
  write_file(dir_.path() / "files" / (std::string(path) + ".location"), location);
}

// The mode stays until serve, remove or redirect clears it.
void FeedServer::misbehave(std::string_view path, std::string_view mode) {
  write_file(dir_.path() / "files" / (std::string(path) + ".mode"), mode);
}

// One entry per line of requests.log. A missing log reads as an empty string, giving no lines.
std::vector<std::string> FeedServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_.path() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FeedServer::clear_log() {
  std::error_code ec;
  fs::remove(dir_.path() / "requests.log", ec);
}

// Trusts the test CA, with a 30 s overall timeout and a 2 s stall timeout.
http::ClientOptions FeedServer::client_options() const {
  http::ClientOptions options;
  options.ca_file_override = ca_file_;
  options.timeout = std::chrono::seconds(30);
  options.stall_timeout = std::chrono::seconds(2);
  return options;
}

}  // namespace halvix::test
