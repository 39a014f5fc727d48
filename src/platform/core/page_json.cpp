// Page messages read with nlohmann's event parser, which keeps its own stack: no recursion, and no
// rescan of a container's elements when one of them closes.
#include "platform/core/page_json.h"

#include <utility>
#include <vector>

namespace halvix::platform {
namespace {

using nlohmann::json;

// The first pass: the depth of every container, and the values of the top-level members that the
// access check reads. Other values are only scanned.
class MessageHead {
 public:
  PageMessage message;
  bool is_object = false;

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return scalar(json(value)); }
  bool string(std::string& value) {
    if (depth_ != 1) return true;
    if (member_ == Member::Key) message.key = std::move(value);
    else if (member_ == Member::Command) message.command = std::move(value);
    else return scalar(json());
    member_ = Member::Other;
    return true;
  }
  bool binary(json::binary_t&) { return true; }  // not produced by JSON text
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (depth_ == 1) member_ = member_of(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  enum class Member { Key, Command, Callback, Error, Mark, Other };

  static Member member_of(std::string_view name) {
    if (name == "key") return Member::Key;
    if (name == "cmd") return Member::Command;
    if (name == "callback") return Member::Callback;
    if (name == "error") return Member::Error;
    if (name == kArgumentsTooLongMember) return Member::Mark;
    return Member::Other;
  }

  // A top-level member's value other than a string (a container counts as json()).
  bool scalar(const json& value) {
    if (depth_ != 1) return true;
    switch (member_) {
      case Member::Key: message.key.reset(); break;
      case Member::Command: message.command.reset(); break;
      case Member::Callback:
        message.callback = value.is_number_unsigned() ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
        break;
      case Member::Error:
        message.error = value.is_number_unsigned() ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
        break;
      case Member::Mark: message.arguments_too_long = value.is_boolean() && value.get<bool>(); break;
      case Member::Other: break;
    }
    member_ = Member::Other;
    return true;
  }

  bool open(bool object) {
    if (depth_ == 0) is_object = object;
    if (depth_ == 1) scalar(json());
    if (++depth_ > kPageJsonMaxDepth) message.too_deep = true;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Member member_ = Member::Other;
};

// The second pass: builds the value of the top-level "payload" member, and nothing else.
class ArgumentsBuilder {
 public:
  json payload = json::object();
  bool too_deep = false;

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
    if (depth_ == 1) {
      next_is_payload_ = name == "payload";
    } else if (!built_.empty()) {
      // A repeated name replaces the earlier value, as a whole-document parse would.
      slot_ = &(*built_.back())[name];
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  // Where the value just read goes: into the payload being built, as the payload, or nowhere.
  json* destination() {
    if (!built_.empty()) {
      json& container = *built_.back();
      if (!container.is_array()) return std::exchange(slot_, nullptr);
      container.push_back(nullptr);
      return &container.back();
    }
    if (depth_ == 1 && std::exchange(next_is_payload_, false)) return &payload;
    return nullptr;
  }

  bool put(json value) {
    if (json* to = destination()) *to = std::move(value);
    return true;
  }

  bool open(json::value_t kind) {
    json* to = destination();
    if (++depth_ > kPageJsonMaxDepth) {
      too_deep = true;
      return false;
    }
    if (to) {
      *to = json(kind);
      built_.push_back(to);  // only the containers it holds are pushed onto it while it is open
    }
    return true;
  }

  bool close() {
    // Every container inside the payload is built, so the innermost open one is the last built.
    if (!built_.empty() && built_.size() + 1 == static_cast<std::size_t>(depth_)) built_.pop_back();
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool next_is_payload_ = false;
  std::vector<json*> built_;
  json* slot_ = nullptr;
};

}  // namespace

std::optional<PageMessage> read_page_message(std::string_view text) {
  MessageHead head;
  if (!json::sax_parse(text, &head) || !head.is_object) return std::nullopt;
  return std::move(head.message);
}

std::optional<json> read_page_arguments(std::string_view text) {
  ArgumentsBuilder builder;
  if (!json::sax_parse(text, &builder) || builder.too_deep) return std::nullopt;
  return std::move(builder.payload);
}

std::string too_deep_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: its message nests deeper than " +
         std::to_string(kPageJsonMaxDepth) + " levels";
}

std::string too_long_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: its message is longer than " +
         std::to_string(kPageMessageMaxBytes) + " bytes";
}

}  // namespace halvix::platform
