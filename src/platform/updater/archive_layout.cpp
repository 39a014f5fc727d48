// Archive path rules and link containment, on the paths alone: the unpack folder starts empty,
// so what the archive laid out so far is all there is on disk.
#include "platform/updater/archive_layout.h"

#include <deque>

namespace halvix::updater {
namespace {

// As many link expansions as the kernel follows in one lookup.
constexpr int kMaxLinkExpansions = 40;

// Raw components: empty and "." dropped, ".." kept.
std::deque<std::string> split(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) { return join(parts, parts.size()); }

}  // namespace

std::optional<std::vector<std::string>> archive_path_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  for (auto& part : split(path)) {
    if (part == "..") return std::nullopt;
    out.push_back(std::move(part));
  }
  return out;
}

Result<void> ArchiveLayout::check_entry(const std::vector<std::string>& path) const {
  for (std::size_t n = 1; n < path.size(); ++n)
    if (links_.contains(join(path, n))) return make_error("it lies below a link");
  if (links_.contains(join(path))) return make_error("it replaces a link");
  return ok();
}

Result<void> ArchiveLayout::add_symlink(const std::vector<std::string>& path, std::string_view target) {
  if (auto fine = check_entry(path); !fine) return fine;
  if (path.size() < 2) return make_error("a link in place of the bundle");
  if (target.empty() || target.front() == '/') return make_error("an absolute or empty link");
  const std::string self = join(path);
  if (traversed_.contains(self)) return make_error("it changes where an earlier link leads");

  std::vector<std::string> at(path.begin(), path.end() - 1);  // the folder the target is read from
  std::vector<std::string> passed;
  for (std::size_t n = 1; n <= at.size(); ++n) passed.push_back(join(at, n));
  std::deque<std::string> pending = split(target);
  int expansions = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (at.size() <= 1) return make_error("its link leaves the bundle");  // never even the bundle's parent
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    std::string here = join(at);
    if (auto link = links_.find(here); link != links_.end()) {
      // Through an earlier link: go on from its folder with its target.
      if (++expansions > kMaxLinkExpansions) return make_error("too many levels of links");
      at.pop_back();
      auto more = split(link->second);
      pending.insert(pending.begin(), more.begin(), more.end());
    } else if (!pending.empty()) {
      passed.push_back(std::move(here));
    }
  }
  links_.emplace(self, std::string(target));
  traversed_.insert(passed.begin(), passed.end());
  return ok();
}

Result<void> ArchiveLayout::check_hardlink(const std::vector<std::string>& path,
                                           const std::vector<std::string>& target) const {
  if (auto fine = check_entry(path); !fine) return fine;
  if (target.empty()) return make_error("a hard link to the archive root");
  for (std::size_t n = 1; n <= target.size(); ++n)
    if (links_.contains(join(target, n))) return make_error("a hard link to or through a link");
  return ok();
}

}  // namespace halvix::updater
