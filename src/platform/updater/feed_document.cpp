// Reads a feed's JSON event by event, building only what the updater reads.
#include "platform/updater/feed_document.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvix::updater {
namespace {

using json = nlohmann::json;

// What a container is to the feed; the members of the first three are kept by name.
enum class Role { Release, Platforms, Entry, Dropped };

bool release_member(std::string_view name) {
  constexpr std::array<std::string_view, 5> kNames = {"version", "notes", "pub_date", "url", "signature"};
  for (auto known : kNames)
    if (name == known) return true;
  return false;
}

std::string json_error_text(std::string_view text) {
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

class FeedReader {
 public:
  json document;
  std::optional<std::string> error;

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(json::binary_t&) { return put(nullptr); }  // not produced by JSON text
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    const Frame& top = frames_.back();
    slot_ = nullptr;
    if (!top.members) return true;
    switch (top.role) {
      case Role::Release:
        if (name == "platforms") {
          next_ = Role::Platforms;
        } else if (release_member(name)) {
          next_ = Role::Dropped;
        } else {
          return true;
        }
        break;
      case Role::Platforms:
        next_ = Role::Entry;
        break;
      case Role::Entry:
        if (name != "url" && name != "signature") return true;
        next_ = Role::Dropped;
        break;
      case Role::Dropped:
        return true;
    }
    // A repeated name replaces the earlier value, as a whole-document parse would.
    slot_ = &(*top.members)[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    error = json_error_text(e.what());
    return false;
  }

 private:
  struct Frame {
    Role role;
    json* members;  // where kept members go; null when the contents are dropped
  };

  // Where the value just read goes: the document, the member just named, or nowhere.
  json* destination() {
    if (frames_.empty()) {
      next_ = Role::Release;
      return &document;
    }
    return std::exchange(slot_, nullptr);
  }

  bool put(json value) {
    if (json* to = destination()) *to = std::move(value);
    return true;
  }

  bool open(json::value_t kind) {
    if (frames_.size() >= kFeedMaxDepth) {
      error = "the feed nests deeper than " + std::to_string(kFeedMaxDepth) + " levels";
      return false;
    }
    json* to = destination();
    if (to) *to = json(kind);
    const bool kept = to && kind == json::value_t::object && next_ != Role::Dropped;
    frames_.push_back({kept ? next_ : Role::Dropped, kept ? to : nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
  json* slot_ = nullptr;
  Role next_ = Role::Release;
};

}  // namespace

Result<json> read_feed_document(std::string_view text) {
  FeedReader reader;
  const bool parsed = json::sax_parse(text, &reader);
  if (reader.error) return make_error(std::move(*reader.error));
  if (!parsed) return make_error("the feed could not be read");
  return std::move(reader.document);
}

}  // namespace halvix::updater
