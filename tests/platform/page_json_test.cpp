// The bounded read of page JSON: deep nesting is refused before anything walks the value.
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

TEST(PageJson, NestingUpToTheBoundIsReadAsItIs) {
  for (const std::string& text : {nested_arrays(1), nested_arrays(kPageJsonMaxDepth), nested_objects(kPageJsonMaxDepth),
                                  R"({"s":")" + std::string(100000, '[') + R"("})"}) {
    const PageJson page = parse_page_json(text);
    EXPECT_FALSE(page.too_deep) << text.substr(0, 80);
    EXPECT_EQ(page.value, json::parse(text)) << text.substr(0, 80);
  }
}

TEST(PageJson, DeeperNestingIsRefusedAndLeftOut) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"arrays one past", nested_arrays(kPageJsonMaxDepth + 1)},
      {"objects one past", nested_objects(kPageJsonMaxDepth + 1)},
      {"a hundred thousand arrays", nested_arrays(100000)},
      {"a hundred thousand objects", nested_objects(100000)},
  };
  for (const auto& c : cases) {
    const PageJson page = parse_page_json(c.text);
    EXPECT_TRUE(page.too_deep) << c.name;
  }
  // The rest of the message stays readable, and walking it is safe.
  const PageJson page = parse_page_json(R"({"cmd":"plugin:event|emit","payload":)" + nested_arrays(100000) + "}");
  ASSERT_TRUE(page.too_deep);
  ASSERT_TRUE(page.value.is_object());
  EXPECT_EQ(page.value.at("cmd"), "plugin:event|emit");
  EXPECT_LT(page.value.dump().size(), 2u * kPageJsonMaxDepth + 64);
}

TEST(PageJson, WhatIsNotJsonIsDiscarded) {
  for (const std::string& text : {std::string(), std::string("not json"), std::string(R"({"a":)"),
                                  std::string(100000, '[')}) {
    EXPECT_TRUE(parse_page_json(text).value.is_discarded()) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace halvix::platform
