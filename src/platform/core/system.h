// Files, environment, threads and process: the platform's thin layer over the operating system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/result.h"
#include "platform/core/app.h"

namespace halvix::platform {

// $XDG_CONFIG_HOME (default ~/.config) joined with the application's identifier.
Result<std::filesystem::path> app_config_folder(const AppHandle& app);
Result<std::filesystem::path> config_folder_for(std::string_view identifier);
std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);
// True when the path's metadata can be read; any error counts as missing.
bool path_exists(const std::filesystem::path& path);
// Creates the folder and its missing parents (0777 before the umask).
Result<void> make_directories(const std::filesystem::path& folder);
// Creates or truncates the file (0666 before the umask) and writes the bytes.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes beside the target and renames over it, so a failed write never leaves a truncated file.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
// A file longer than max_bytes is an error, told without reading much past the bound.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// The value, or nothing when absent or not valid UTF-8.
std::optional<std::string> read_env_var(std::string_view name);
// Writes the text as it is (callers end their lines with "\n") in one write.
void print_to_stderr(std::string_view text);
// Flushes standard output streams and ends the process with the code, without exit handlers or
// library clean-up (threads may still be running).
[[noreturn]] void exit_process(int code);

// A thread with a name and a stack size (0: the default). The OS gets at most 15 bytes of the
// name; the full name stays in the handle.
class NamedThread {
 public:
  struct State;
  NamedThread() = default;
  explicit NamedThread(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::string& name() const;
  void detach();

 private:
  friend Result<bool> join_thread(NamedThread& thread);
  std::shared_ptr<State> state_;
};
Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size, std::function<void()> body);
// Waits for the thread. Yields true when its body returned, false when it ended abnormally
// (threw); an error when the thread cannot be joined.
Result<bool> join_thread(NamedThread& thread);
// The name the current thread was started with, or empty for threads not started here.
const std::string& current_thread_name();

// Runs an asynchronous pass to completion on the calling thread. The shell's passes are
// blocking code on their own thread, so this is a direct call kept as the named seam.
template <class F>
auto run_to_completion(F&& task) -> decltype(task()) {
  return std::forward<F>(task)();
}

}  // namespace halvix::platform
