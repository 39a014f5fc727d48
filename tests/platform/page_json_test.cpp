// Page messages read in two passes: the members the access check needs, then the arguments, each
// with the bound on nesting.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/page_json.h"

namespace halvix::platform {
namespace {

using nlohmann::json;

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  text += "{}";
  return text + std::string(depth - 1, '}');
}

std::string with_payload(const std::string& payload) { return R"({"cmd":"c","payload":)" + payload + "}"; }

TEST(PageJson, NestingUpToTheBoundIsReadAsItIs) {
  // The message itself is one level, so its payload may nest one less.
  for (const std::string& payload : {nested_arrays(1), nested_arrays(kPageJsonMaxDepth - 1),
                                     nested_objects(kPageJsonMaxDepth - 1),
                                     R"({"s":")" + std::string(100000, '[') + R"("})"}) {
    const std::string text = with_payload(payload);
    const auto message = read_page_message(text);
    ASSERT_TRUE(message) << text.substr(0, 80);
    EXPECT_FALSE(message->too_deep) << text.substr(0, 80);
    EXPECT_EQ(read_page_arguments(text), json::parse(payload)) << text.substr(0, 80);
  }
}

TEST(PageJson, DeeperNestingIsRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"arrays one past", with_payload(nested_arrays(kPageJsonMaxDepth))},
      {"objects one past", with_payload(nested_objects(kPageJsonMaxDepth))},
      {"a hundred thousand arrays", with_payload(nested_arrays(100000))},
      {"a hundred thousand objects", with_payload(nested_objects(100000))},
      {"outside the payload", R"({"cmd":"c","other":)" + nested_arrays(100000) + R"(,"payload":[]})"},
  };
  for (const auto& c : cases) {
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
    EXPECT_EQ(read_page_arguments(text), whole.value("payload", json::object())) << text;
  }
}

TEST(PageJson, WhatIsNotAJsonObjectIsNotAMessage) {
  for (const std::string& text : {std::string(), std::string("not json"), std::string(R"({"a":)"),
                                  std::string(100000, '['), std::string("[]"), std::string(R"("text")"),
                                  std::string(R"({"key":"k"} {})"), nested_arrays(100000)}) {
    EXPECT_FALSE(read_page_message(text)) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace halvix::platform
