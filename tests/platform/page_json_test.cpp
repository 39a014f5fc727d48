// Page messages read in two passes: the members the access check needs, then the arguments, each
// with the bound on nesting.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/core/page_json.h"

namespace halvix::platform {
namespace {

using nlohmann::json;

// nested_arrays(3) gives "[[[]]]", three levels deep.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// nested_objects(3) gives {"a":{"a":{}}}, three levels with an empty innermost object; depth must
// be at least 1.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  text += "{}";
  return text + std::string(depth - 1, '}');
}

// The message object adds one level, so a payload nested d deep makes a message d + 1 deep.
std::string with_payload(const std::string& payload) { return R"({"cmd":"c","payload":)" + payload + "}"; }

// The cases reach the bound exactly, for arrays and for objects; the last holds 100000 brackets
// inside a string, which are text and add no depth.
TEST(PageJson, NestingUpToTheBoundIsReadAsItIs) {
  // The message itself is one level, so its payload may nest one less.
  for (const std::string& payload : {nested_arrays(1), nested_arrays(kPageJsonMaxDepth - 1),
                                     nested_objects(kPageJsonMaxDepth - 1),
                                     R"({"s":")" + std::string(100000, '[') + R"("})"}) {
    const std::string text = with_payload(payload);
    const auto message = read_page_message(text);
    ASSERT_TRUE(message) << text.substr(0, 80);
    EXPECT_FALSE(message->too_deep) << text.substr(0, 80);
    // The arguments must equal what a full parse of the payload alone gives.
    EXPECT_EQ(read_page_arguments(text), json::parse(payload)) << text.substr(0, 80);
  }
}

TEST(PageJson, DeeperNestingIsRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  // One level past the bound is refused as surely as 100000; the last case shows depth counts over
  // the whole message, not just the payload.
  const Case cases[] = {
      {"arrays one past", with_payload(nested_arrays(kPageJsonMaxDepth))},
      {"objects one past", with_payload(nested_objects(kPageJsonMaxDepth))},
      {"a hundred thousand arrays", with_payload(nested_arrays(100000))},
      {"a hundred thousand objects", with_payload(nested_objects(100000))},
      {"outside the payload", R"({"cmd":"c","other":)" + nested_arrays(100000) + R"(,"payload":[]})"},
  };
  for (const auto& c : cases) {
    // A too-deep message is still a message: its command is read, so only its arguments are
    // refused.
    const auto message = read_page_message(c.text);
    ASSERT_TRUE(message) << c.name;
    EXPECT_TRUE(message->too_deep) << c.name;
    EXPECT_EQ(message->command, "c") << c.name;
    EXPECT_FALSE(read_page_arguments(c.text)) << c.name;
  }
}

// What the check reads: the last value of each member, of its own type, at the top level only.
TEST(PageJson, TheMembersTheCheckReads) {
  struct Case {
    const char* text;
    // Strings for key and command, unsigned 64-bit numbers for callback and error.
    std::optional<std::string> key, command;
    std::optional<std::uint64_t> callback, error;
    bool too_long;
  };
  const Case cases[] = {
      {R"({"key":"k","cmd":"c","callback":1,"error":2})", "k", "c", 1, 2, false},
      {R"({"key":"a","key":"b","cmd":"c","cmd":7,"callback":1,"callback":3})", "b", std::nullopt, 3, std::nullopt, false},
      {R"({"key":["k"],"cmd":{"cmd":"c"},"callback":-1,"error":2.0})", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, false},
      {R"({"payload":{"key":"k","cmd":"c","callback":1,"argsTooLong":true}})", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, false},
      {R"({"callback":18446744073709551615,"error":18446744073709551616})", std::nullopt, std::nullopt,
       18446744073709551615u, std::nullopt, false},
      {R"({"argsTooLong":true})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
      {R"({"argsTooLong":1})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"argsTooLong":true,"argsTooLong":false})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto message = read_page_message(c.text);
    ASSERT_TRUE(message) << c.text;
    EXPECT_EQ(message->key, c.key) << c.text;
    EXPECT_EQ(message->command, c.command) << c.text;
    EXPECT_EQ(message->callback, c.callback) << c.text;
    EXPECT_EQ(message->error, c.error) << c.text;
    EXPECT_EQ(message->arguments_too_long, c.too_long) << c.text;
    EXPECT_FALSE(message->too_deep) << c.text;
  }
}

TEST(PageJson, ArgumentsAreTheLastPayloadAsAWholeParseHasIt) {
  for (const char* text : {R"({"payload":1,"payload":{"a":[1,{"b":null}],"a":"last","c":[[],[{}]]}})",
                           R"({"payload":[{"x":1},{"x":2,"x":3},"s",-1,2.5,true]})", R"({"cmd":"c"})",
                           R"({"p":{"payload":5},"payload":"top"})"}) {
    json whole = json::parse(text);
    // The reference is a whole parse: the last top-level "payload", with its own repeated keys as
    // the library keeps them, or an empty object when there is none.
    EXPECT_EQ(read_page_arguments(text), whole.value("payload", json::object())) << text;
  }
}

// The members read apart, the large one as text, must be what the built arguments give: the text as
// the built member dumps (keys sorted, the last of a repeated key, ASCII only, numbers as the
// library writes them), for every shape and at every level.
TEST(PageJson, ArgumentMembersAreWhatTheBuiltArgumentsGive) {
  // Inside the message and the outer payload, a value of kPageJsonMaxDepth - 2 brings the whole
  // text exactly to the bound.
  const std::string at_bound = nested_arrays(kPageJsonMaxDepth - 2);  // the message and its payload are two
  const std::string objects_at_bound = nested_objects(kPageJsonMaxDepth - 2);
  // The last eight fail to read: three nest one past the bound, and 1e400, a lone surrogate, the
  // bytes \xff and a lone \xc3, and a trailing comma are refused.
  const std::vector<std::string> texts = {
      R"({"payload":{"event":"e","payload":{"b":1,"a":2,"c":{"z":[],"y":{}}}}})",
      R"({"payload":{"payload":{"a":{"x":1,"x":2},"a":[1,{"z":0,"y":[{"k":1,"k":{"q":1,"p":2}}]}]}}})",
      R"({"payload":{"payload":{"z":{"a":[1,2,3,{"k":[4]}],"b":0,"a":{}},"y":1,"z":{"d":1,"c":{"f":2,"e":3,"f":4}}}}})",
      R"({"payload":{"payload":[{"b":[{"d":1,"c":2}],"a":0},{"b":1,"b":2,"b":[3]},{},[[{"y":1,"x":2}]]]}})",
      R"({"payload":{"payload":1,"payload":{"c":3,"b":2},"event":"a","event":"b"}})",
      R"({"payload":{"payload":{"x":1}},"payload":{"event":"last"}})",
      R"({"payload":{"payload":{"x":1}},"payload":[{"payload":2}]})",
      R"({"payload":{"payload":{"x":1}},"payload":"text"})",
      R"({"other":{"payload":{"payload":1,"event":"inner"}},"payload":{"event":"e"}})",
      R"({"payload":{"inner":{"payload":7,"event":"deeper"},"payload":[1,{"payload":8}]}})",
      R"({"cmd":"c"})",
      R"({"payload":null})",
      R"({"payload":{"payload":null}})",
      R"({"payload":{"payload":[1.0,-0.0,0.0,1e308,-1e-320,0.1,1E2,5e-324,2.5e-5,123456789.125,1e21,1e22]}})",
      R"({"payload":{"payload":[123456789012345678901234567890,-9223372036854775808,-9223372036854775809,
        18446744073709551615,18446744073709551616,0,-0,9007199254740993]}})",
      R"({"payload":{"payload":["\u00e9","é","\ud83d\ude00","😀","\u0000","\u001f","\/","\"\\","\b\f\n\r\t","\u007f","\u2028"]}})",
      R"({"payload":{"payload":{"é":1,"z":2,"\u0000":3,"":4,"a\"b":5,"a\\b":6,"Z":7,"😀":8,"ÿ":9,"\u00ff":10}}})",
      R"({"payload":{"payload":{},"event":{},"target":[]}})",
      R"({"payload":{"payload":[],"target":{"label":"w","label":"v","x":[1]}}})",
      R"({"payload":{"target":"main","target":{"label":"x"},"event":"n","payload":true}})",
      R"({"payload":{"event":"n"}})",
      R"({"payload":[1,2,{"payload":3}]})",
      R"({"payload":"not an object"})",
      R"([{"payload":{"payload":1}}])",
      R"({"payload":{"payload":)" + at_bound + "}}",
      R"({"payload":{"payload":)" + objects_at_bound + "}}",
      R"({"payload":{"payload":)" + nested_arrays(kPageJsonMaxDepth - 1) + "}}",
      R"({"payload":{"payload":)" + objects_at_bound + R"(,"x":)" + nested_arrays(kPageJsonMaxDepth) + "}}",
      R"({"payload":{"payload":1},"other":)" + nested_objects(kPageJsonMaxDepth) + "}",
      R"({"payload":{"payload":1e400}})",
      R"({"payload":{"payload":"\ud800"}})",
      "{\"payload\":{\"payload\":\"\xff\"}}",
      "{\"payload\":{\"payload\":\"\xc3\"}}",
      R"({"payload":{"payload":[1,]}})",
  };
  // The members named here are read as values, while the inner "payload" is read as text.
  constexpr std::array<std::string_view, 2> kValues = {"event", "target"};
  std::size_t read = 0;
  for (const std::string& text : texts) {
    const auto whole = read_page_arguments(text);
    const auto members = read_page_argument_members(text, "payload", kValues);
    // Both readers must refuse the same texts.
    ASSERT_EQ(members.has_value(), whole.has_value()) << text.substr(0, 120);
    if (!whole) continue;
    ++read;
    // argument_members_of on the fully built arguments gives the expected text and values.
    const ArgumentMembers expected = argument_members_of(*whole, "payload", kValues);
    EXPECT_EQ(members->text, expected.text) << text.substr(0, 120);
    EXPECT_EQ(members->values, expected.values) << text.substr(0, 120);
  }
  // Eight texts are refused, so every other text must have been compared.
  EXPECT_EQ(read, texts.size() - 8);  // the last ones nest too deep or are not JSON
}

TEST(PageJson, WhatIsNotAJsonObjectIsNotAMessage) {
  // Empty, non-JSON, truncated, unclosed and deeply nested text, a top-level array or string, and
  // an object followed by more text all fail, since none is a single JSON object.
  for (const std::string& text : {std::string(), std::string("not json"), std::string(R"({"a":)"),
                                  std::string(100000, '['), std::string("[]"), std::string(R"("text")"),
                                  std::string(R"({"key":"k"} {})"), nested_arrays(100000)}) {
    EXPECT_FALSE(read_page_message(text)) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace halvix::platform
