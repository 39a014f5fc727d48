// Page messages read event by event, in time linear in their length whatever their shape: a first
// pass finds what the access check needs and builds nothing else; the arguments are built later,
// and only for a call whose handler asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvix::platform {

// A page message longer than this is not read at all: the parsed form of a message takes many
// times its length, and nothing a page may ask for needs more.
inline constexpr std::size_t kPageMessageMaxBytes = std::size_t{4} << 20;

// Arrays and objects nest at most this deep in a page's message, the message itself counting as one.
inline constexpr int kPageJsonMaxDepth = 64;

// The member by which the page script marks a stand-in for a call whose message was over the limit:
// it carries the key, command and ids, but no arguments.
inline constexpr std::string_view kArgumentsTooLongMember = "argsTooLong";

// The top-level members of a message that decide where it goes. A member of another type than the
// one named counts as missing; a repeated member counts by its last value.
struct PageMessage {
  std::optional<std::string> key;
  std::optional<std::string> command;  // "cmd"
  std::optional<std::uint64_t> callback;
  std::optional<std::uint64_t> error;
  bool arguments_too_long = false;  // the stand-in's mark, `true`
  bool too_deep = false;            // something in the message nests past the bound
};

// Nothing when the text is not JSON or not an object.
std::optional<PageMessage> read_page_message(std::string_view text);

// The message's "payload" member (an empty object when it has none). Nothing when the text is not
// JSON or nests past the bound.
std::optional<nlohmann::json> read_page_arguments(std::string_view text);

// Some members of a call's arguments: one as JSON text, for a handler that only passes it on, and a
// few small ones as values.
struct ArgumentMembers {
  nlohmann::json values = nlohmann::json::object();  // those of the named members that are present
  std::string text = "null";                         // the text member, or null when it is missing
};

// The members of the message's "payload" as above, without building the others: the text is what
// dumping the built member would give (keys sorted, a repeated one by its last value, ASCII only),
// written as the events come. Both are empty when the arguments are not an object. Nothing when
// the text is not JSON or nests past the bound.
std::optional<ArgumentMembers> read_page_argument_members(std::string_view text, std::string_view text_member,
                                                          std::span<const std::string_view> value_members);

// The same members taken from arguments already built.
ArgumentMembers argument_members_of(const nlohmann::json& arguments, std::string_view text_member,
                                    std::span<const std::string_view> value_members);

// The text form of a value that goes to a page.
std::string page_json_text(const nlohmann::json& value);

// The refusals of a call whose handler reads arguments that may not be read.
std::string too_deep_text(std::string_view command);
std::string too_long_text(std::string_view command);

}  // namespace halvix::platform
