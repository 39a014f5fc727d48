// Page messages read with nlohmann's event parser, which keeps its own stack: no recursion, and no
// rescan of a container's elements when one of them closes.
#include "platform/core/page_json.h"

#include <algorithm>
#include <cstdint>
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

// Writes the events of one value as the text its dump would be. nlohmann's own serializer writes
// the scalars and keys, so they come out as it writes them. An object's members are written as they
// come; one whose keys came out of order or repeated is put in order when it closes, which copies
// its text once, so a value costs at most its length times its depth. The open containers share one
// stack of members and one of key names, which keeps a member at a few words.
class TextWriter {
 public:
  explicit TextWriter(std::string& out)
      : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', json::error_handler_t::replace) {}

  // Room for the longest text a value of the message is likely to give, so that a long one is not
  // copied as it grows.
  void reset(std::size_t room) {
    out_.clear();
    out_.reserve(room);
    frames_.clear();
    members_.clear();
    names_.clear();
  }

  void scalar(const json& value) {
    separate();
    serializer_.dump(value, false, true, 0);
  }

  // A string through a value kept for it, which saves an allocation for each.
  void string(std::string& value) {
    separate();
    write_string(value);
  }

  void open(bool object) {
    separate();
    out_ += object ? '{' : '[';
    frames_.push_back(Frame{object, true, out_.size(), members_.size(), names_.size(), 0});
  }

  void key(std::string& name) {
    Frame& frame = frames_.back();
    if (members_.size() > frame.first_member) {
      if (!(name_of(members_.back()) < std::string_view(name))) frame.in_order = false;
      out_ += ',';
    }
    members_.push_back(Member{offset(out_.size()), offset(names_.size()), offset(name.size())});
    names_ += name;
    write_string(name);
    out_ += ':';
  }

  void close() {
    Frame& frame = frames_.back();
    if (frame.object && !frame.in_order) put_in_order(frame);
    out_ += frame.object ? '}' : ']';
    members_.resize(frame.first_member);
    names_.resize(frame.first_name);
    frames_.pop_back();
  }

 private:
  // Offsets in a message under the length cap, kept small: a message may hold a million members.
  struct Member {
    std::uint32_t start = 0;  // of its key in the text; its value ends at the next one's comma
    std::uint32_t name_at = 0;  // in names_
    std::uint32_t name_size = 0;
  };
  static std::uint32_t offset(std::size_t at) { return static_cast<std::uint32_t>(at); }
  struct Frame {
    bool object = false;
    bool in_order = true;  // every key greater than the one before
    std::size_t start = 0;
    std::size_t first_member = 0;
    std::size_t first_name = 0;
    std::size_t elements = 0;  // of an array
  };

  std::string_view name_of(const Member& member) const {
    return std::string_view(names_).substr(member.name_at, member.name_size);
  }

  void write_string(std::string& text) {
    auto& held = string_.get_ref<std::string&>();
    held.swap(text);
    serializer_.dump(string_, false, true, 0);
    held.swap(text);
  }

  // An array's elements are written separated; an object's members are separated by key().
  void separate() {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (frame.object) return;
    if (frame.elements++ != 0) out_ += ',';
  }

  // Keys sorted as the built object keeps them, and of a repeated key only the last value. Views
  // compare as the object's own keys do: byte by byte, as unsigned.
  void put_in_order(const Frame& frame) {
    // Sorted by the first eight bytes of the name as a number first (the same order as comparing
    // them), which spares most comparisons a walk through the names.
    struct Entry {
      std::uint64_t head;
      std::uint32_t member;
    };
    std::vector<Entry> order;
    order.reserve(members_.size() - frame.first_member);
    for (std::size_t i = frame.first_member; i < members_.size(); ++i) {
      const std::string_view name = name_of(members_[i]);
      std::uint64_t head = 0;
      for (std::size_t b = 0; b < 8; ++b)
        head = (head << 8) | (b < name.size() ? static_cast<unsigned char>(name[b]) : 0u);
      order.push_back(Entry{head, offset(i)});
    }
    // Equal names stay in the order they came, so the last of a run is the last value.
    std::sort(order.begin(), order.end(), [&](const Entry& x, const Entry& y) {
      if (x.head != y.head) return x.head < y.head;
      const auto by_name = name_of(members_[x.member]).compare(name_of(members_[y.member]));
      return by_name != 0 ? by_name < 0 : x.member < y.member;
    });
    const std::size_t end = out_.size();
    const auto end_of = [&](std::size_t i) -> std::size_t {
      // The next member's comma, or the end of the object's text so far.
      return i + 1 < members_.size() ? members_[i + 1].start - 1 : end;
    };
    // The object's text moves out of the way: the whole text when the object is most of it.
    std::string written;
    std::size_t base = 0;
    if (frame.start < end - frame.start) {
      written.swap(out_);
      out_.reserve(end);  // what stays is never longer
      out_.append(written, 0, frame.start);
    } else {
      written = out_.substr(frame.start);
      out_.resize(frame.start);
      base = frame.start;
    }
    bool first = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::uint32_t member = order[i].member;
      if (i + 1 < order.size() && order[i + 1].head == order[i].head &&
          name_of(members_[order[i + 1].member]) == name_of(members_[member]))
        continue;
      if (!std::exchange(first, false)) out_ += ',';
      const std::size_t start = members_[member].start;
      out_.append(written, start - base, end_of(member) - start);
    }
  }

  std::string& out_;
  nlohmann::detail::serializer<json> serializer_;
  json string_ = "";
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::string names_;
};

// Another pass over the message for some members of its "payload": one written as text, a few
// built, and the rest only scanned, with the same bound on nesting as the builder above.
class MembersReader {
 public:
  MembersReader(std::size_t message_length, std::string_view text_member,
                std::span<const std::string_view> value_members)
      : message_length_(message_length), text_member_(text_member), value_members_(value_members),
        writer_(result.text) {}

  ArgumentMembers result;
  bool too_deep = false;

  bool null() {
    return scalar([](TextWriter& w) { w.scalar(json(nullptr)); }, [](Builder& b) { b.null(); });
  }
  bool boolean(bool value) {
    return scalar([&](TextWriter& w) { w.scalar(json(value)); }, [&](Builder& b) { b.boolean(value); });
  }
  bool number_integer(json::number_integer_t value) {
    return scalar([&](TextWriter& w) { w.scalar(json(value)); }, [&](Builder& b) { b.number_integer(value); });
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return scalar([&](TextWriter& w) { w.scalar(json(value)); }, [&](Builder& b) { b.number_unsigned(value); });
  }
  bool number_float(json::number_float_t value, const std::string& text) {
    return scalar([&](TextWriter& w) { w.scalar(json(value)); }, [&](Builder& b) { b.number_float(value, text); });
  }
  bool string(std::string& value) {
    return scalar([&](TextWriter& w) { w.string(value); }, [&](Builder& b) { b.string(value); });
  }
  bool binary(json::binary_t&) { return true; }  // not produced by JSON text
  bool start_object(std::size_t length) { return open(true, length); }
  bool start_array(std::size_t length) { return open(false, length); }
  bool end_object() { return close(true); }
  bool end_array() { return close(false); }
  bool key(std::string& name) {
    if (sink_ == Sink::Text) {
      writer_.key(name);
    } else if (sink_ == Sink::Value) {
      builder_->key(name);
    } else if (depth_ == 1) {
      next_is_arguments_ = name == "payload";
    } else if (depth_ == 2 && in_arguments_) {
      next_ = Sink::None;
      if (name == text_member_) {
        next_ = Sink::Text;
      } else if (std::find(value_members_.begin(), value_members_.end(), name) != value_members_.end()) {
        next_ = Sink::Value;
        next_name_ = std::move(name);
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;
  // Where the events of the value being read go.
  enum class Sink { None, Text, Value };

  // A value starts: it may be the arguments, or one of their members that is asked for.
  void start_value(bool object) {
    if (sink_ != Sink::None) return;
    if (std::exchange(next_is_arguments_, false)) {
      // A repeated member counts by its last value.
      builder_.reset();
      result.values = json::object();
      writer_.reset(0);
      result.text = "null";
      in_arguments_ = object;
      return;
    }
    sink_ = std::exchange(next_, Sink::None);
    if (sink_ == Sink::Text) writer_.reset(message_length_);
    if (sink_ == Sink::Value) builder_.emplace(result.values[next_name_], false);
  }

  template <class ToText, class ToValue>
  bool scalar(ToText to_text, ToValue to_value) {
    start_value(false);
    if (sink_ == Sink::Text) to_text(writer_);
    else if (sink_ == Sink::Value) to_value(*builder_);
    if (sink_depth_ == 0) sink_ = Sink::None;
    return true;
  }

  bool open(bool object, std::size_t length) {
    if (++depth_ > kPageJsonMaxDepth) {
      too_deep = true;
      return false;
    }
    start_value(object);
    if (sink_ == Sink::None) return true;
    ++sink_depth_;
    if (sink_ == Sink::Text) writer_.open(object);
    else if (object) builder_->start_object(length);
    else builder_->start_array(length);
    return true;
  }

  bool close(bool object) {
    if (sink_ != Sink::None) {
      if (sink_ == Sink::Text) writer_.close();
      else if (object) builder_->end_object();
      else builder_->end_array();
      if (--sink_depth_ == 0) sink_ = Sink::None;
    } else if (depth_ == 2) {
      in_arguments_ = false;
    }
    --depth_;
    return true;
  }

  std::size_t message_length_;
  std::string_view text_member_;
  std::span<const std::string_view> value_members_;
  TextWriter writer_;
  std::optional<Builder> builder_;
  int depth_ = 0;
  bool next_is_arguments_ = false;
  bool in_arguments_ = false;  // the arguments are an object, open at the second level
  Sink next_ = Sink::None;
  std::string next_name_;
  Sink sink_ = Sink::None;
  int sink_depth_ = 0;  // containers open in the value the sink reads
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

std::optional<ArgumentMembers> read_page_argument_members(std::string_view text, std::string_view text_member,
                                                          std::span<const std::string_view> value_members) {
  // The writer keeps its offsets small, which holds for any message the bridge reads.
  if (text.size() > kPageMessageMaxBytes) {
    auto arguments = read_page_arguments(text);
    if (!arguments) return std::nullopt;
    return argument_members_of(*arguments, text_member, value_members);
  }
  MembersReader reader(text.size(), text_member, value_members);
  if (!json::sax_parse(text, &reader) || reader.too_deep) return std::nullopt;
  return std::move(reader.result);
}

ArgumentMembers argument_members_of(const json& arguments, std::string_view text_member,
                                    std::span<const std::string_view> value_members) {
  ArgumentMembers members;
  if (!arguments.is_object()) return members;
  for (const auto name : value_members)
    if (auto it = arguments.find(std::string(name)); it != arguments.end()) members.values[std::string(name)] = *it;
  if (auto it = arguments.find(std::string(text_member)); it != arguments.end()) members.text = page_json_text(*it);
  return members;
}

std::string page_json_text(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string too_deep_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: its message nests deeper than " +
         std::to_string(kPageJsonMaxDepth) + " levels";
}

std::string too_long_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: its message is longer than " +
         std::to_string(kPageMessageMaxBytes) + " bytes";
}

}  // namespace halvix::platform
