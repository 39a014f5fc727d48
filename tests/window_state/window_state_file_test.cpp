// The window-state file: exact written form, rejection of damaged files, round trip.
#include "platform/window_state/window_state_file.h"

#include <gtest/gtest.h>

namespace halvix::platform {
namespace {

// Only size and position are set. The other fields keep their defaults, which the written form
// shows as prev 0, not maximized, visible, decorated and not fullscreen.
WindowState sample_main() {
  WindowState s;
  s.width = 2880;
  s.height = 1800;
  s.x = 120;
  s.y = 64;
  return s;
}

TEST(WindowStateFile, WritesTheExactPrettyPrintedForm) {
  WindowState popup_like;
  popup_like.width = 1040;
  popup_like.height = 1360;
  popup_like.x = -1920;
  popup_like.y = -8;
  popup_like.prev_x = -2;
  popup_like.prev_y = 2147483647;
  popup_like.maximized = true;
  popup_like.visible = false;
  popup_like.decorated = false;
  popup_like.fullscreen = true;
  // The cache is keyed by label and written in key order, so "archive" comes before "main"
  // although it is listed second. Members follow a fixed order (width, height, x, y, prev_x,
  // prev_y, then the four flags), with two-space indents and no trailing newline.
  const WindowStateCache cache{{"main", sample_main()}, {"archive", popup_like}};
  EXPECT_EQ(serialize_window_state_file(cache),
            "{\n"
            "  \"archive\": {\n"
            "    \"width\": 1040,\n"
            "    \"height\": 1360,\n"
            "    \"x\": -1920,\n"
            "    \"y\": -8,\n"
            "    \"prev_x\": -2,\n"
            "    \"prev_y\": 2147483647,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"width\": 2880,\n"
            "    \"height\": 1800,\n"
            "    \"x\": 120,\n"
            "    \"y\": 64,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty cache is written as "{}" with no line breaks.
  EXPECT_EQ(serialize_window_state_file({}), "{}");
}

TEST(WindowStateFile, EscapesLabelsAsJsonStrings) {
  // The label holds a quote, a backslash, a newline and two non-ASCII bytes. The first three are
  // escaped, the UTF-8 bytes are written as they are, and reading back gives the same label.
  const WindowStateCache cache{{"a\"b\\c\n\xc3\xa9", WindowState{}}};
  const std::string text = serialize_window_state_file(cache);
  EXPECT_TRUE(text.starts_with("{\n  \"a\\\"b\\\\c\\n\xc3\xa9\": {\n    \"width\": 0,\n")) << text;
  EXPECT_EQ(parse_window_state_file(text), cache);
}

TEST(WindowStateFile, ReadsTheWrittenFormBack) {
  WindowState extreme;
  // width is the unsigned 32-bit maximum. x is the signed 32-bit minimum, written as -2147483647 -
  // 1 because 2147483648 does not fit an int before negation.
  extreme.width = 4294967295u;
  extreme.height = 1;
  extreme.x = -2147483647 - 1;
  extreme.y = 2147483647;
  extreme.prev_x = -5;
  extreme.prev_y = 7;
  extreme.maximized = true;
  extreme.fullscreen = true;
  const WindowStateCache cache{{"main", sample_main()}, {"other", extreme}, {"empty", WindowState{}}};
  EXPECT_EQ(parse_window_state_file(serialize_window_state_file(cache)), cache);
  EXPECT_TRUE(parse_window_state_file("{}").empty());
  // Compact text with members in another order reads the same.
  EXPECT_EQ(parse_window_state_file(
                R"({"main":{"fullscreen":false,"decorated":true,"visible":true,"maximized":false,)"
                R"("prev_y":0,"prev_x":0,"y":64,"x":120,"height":1800,"width":2880}})"),
            (WindowStateCache{{"main", sample_main()}}));
}

// Every damaged file reads as an empty cache, even when other entries are fine.
TEST(WindowStateFile, DamagedFilesReadAsEmpty) {
  // A valid "good" entry comes before the damaged "main", so each case shows that one bad entry
  // empties the whole cache rather than dropping only itself.
  const std::string good_entry =
      R"("good":{"width":10,"height":10,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  auto with_main = [&](const std::string& members) { return "{" + good_entry + ",\"main\":{" + members + "}}"; };
  // complete_tail is the four flags. Numeric cases list all six numbers before it and alter one of
  // them.
  const std::string complete_tail =
      R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  struct Case {
    const char* name;
    std::string text;
  };
  // width and height must fit an unsigned 32-bit integer and x and y a signed one. Numbers must be
  // integers, not text, and flags only true or false. Every member must be present.
  const Case cases[] = {
      {"empty text", ""},
      {"syntax error", "{\"main\": {"},
      {"not JSON", "width=10"},
      {"trailing garbage", "{} {}"},
      {"top level array", "[]"},
      {"top level null", "null"},
      {"state not an object", "{" + good_entry + ",\"main\": 5}"},
      {"missing prev_x", with_main(R"("width":1,"height":1,"x":0,"y":0,"prev_y":0,)" + complete_tail)},
      {"missing fullscreen",
       with_main(R"("width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true)")},
      {"negative width", with_main(R"("width":-1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,)" + complete_tail)},
      {"width above 32 bits", with_main(R"("width":4294967296,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,)" + complete_tail)},
      {"fractional height", with_main(R"("width":1,"height":1.5,"x":0,"y":0,"prev_x":0,"prev_y":0,)" + complete_tail)},
      {"x below 32 bits", with_main(R"("width":1,"height":1,"x":-2147483649,"y":0,"prev_x":0,"prev_y":0,)" + complete_tail)},
      {"y as text", with_main(R"("width":1,"height":1,"x":0,"y":"0","prev_x":0,"prev_y":0,)" + complete_tail)},
      {"maximized as number",
       with_main(R"("width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":0,"visible":true,"decorated":true,"fullscreen":false)")},
      {"visible null",
       with_main(R"("width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":null,"decorated":true,"fullscreen":false)")},
  };
  for (const auto& c : cases) EXPECT_TRUE(parse_window_state_file(c.text).empty()) << c.name;
  // The same file with the damage mended reads fine, so the cases above fail for their damage.
  EXPECT_EQ(parse_window_state_file(with_main(R"("width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,)" + complete_tail)).size(), 2u);
}

// Nesting and size are bounded: a member the states do not have may nest up to the bound and is
// ignored; past it, a file of nothing but brackets, or a text past the size bound reads as empty.
TEST(WindowStateFile, NestingPastTheBoundReadsAsEmpty) {
  const std::string state =
      R"("width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  // The file and the state count as two levels.
  auto with_extra = [&](int levels, char open, char close) {
    // with_extra nests levels arrays as the value of an unknown member inside "main". The file
    // object and main's object add two more levels, so bound - 2 arrays put the deepest one
    // exactly at the bound.
    const std::string extra = std::string(static_cast<std::size_t>(levels), open) +
                              std::string(static_cast<std::size_t>(levels), close);
    return R"({"main":{)" + state + R"(,"extra":)" + extra + "}}";
  };
  auto objects = [&](int levels) {
    std::string extra = "0";
    // objects wraps "0" in levels objects of the form {"a":...}, so the count plays the same role
    // as the arrays in with_extra.
    for (int i = 0; i < levels; ++i) extra = R"({"a":)" + extra + "}";
    return R"({"main":{)" + state + R"(,"extra":)" + extra + "}}";
  };
  // WindowState is brace-initialised in field order: width 1, height 2, x 3, y 4, prev_x 5, prev_y
  // 6, then maximized, visible, decorated, fullscreen.
  const WindowStateCache read{{"main", WindowState{1, 2, 3, 4, 5, 6, false, true, true, false}}};
  const int bound = kWindowStateMaxDepth;
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  // "deep" is not a state, yet its bound arrays under the file object, bound + 1 levels, still
  // empty the cache. A text of nothing but "[" is rejected. A valid file padded with spaces past
  // kWindowStateMaxFileBytes is rejected on size alone.
  const Case cases[] = {
      {"arrays at the bound", with_extra(bound - 2, '[', ']'), true},
      {"arrays past the bound", with_extra(bound - 1, '[', ']'), false},
      {"objects at the bound", objects(bound - 2), true},
      {"objects past the bound", objects(bound - 1), false},
      {"a label nesting past the bound", R"({"deep":)" + std::string(bound, '[') + std::string(bound, ']') + "}", false},
      {"brackets only", std::string(kWindowStateMaxFileBytes, '['), false},
      {"past the size bound", R"({"main":{)" + state + "}}" + std::string(kWindowStateMaxFileBytes, ' '), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_window_state_file(c.text), c.kept ? read : WindowStateCache{}) << c.name;
  // A wide member the states lack is read past and dropped.
  std::string wide = R"({"main":{)" + state + R"(,"extra":[)";
  // 200000 sibling empty arrays sit at one level, so width alone does not reach the nesting bound,
  // and the unknown member is dropped.
  for (int i = 0; i < 200000; ++i) wide += "[],";
  EXPECT_EQ(parse_window_state_file(wide + "[]]}}"), read);
}

// A file is read in one pass whatever its shape: a file of many siblings once took seconds at start
// (the test's time-out catches that). Repeated labels and members count by their last value.
TEST(WindowStateFile, ReadsAnyShapeInOnePass) {
  const std::string state =
      R"("width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  const WindowStateCache read{{"main", WindowState{1, 2, 3, 4, 5, 6, false, true, true, false}}};
  // siblings adds element and a comma until one more element would reach kWindowStateMaxFileBytes,
  // so each text fills the size bound with siblings at a single level.
  auto siblings = [](std::string open, const std::string& element, const std::string& close) {
    while (open.size() + element.size() + close.size() + 1 < kWindowStateMaxFileBytes) open += element + ",";
    return open + element + close;
  };
  // A top-level array is not an object, and "main" as an array is not a state, so both read as
  // empty. Siblings inside an unknown member are skipped, and main still reads.
  EXPECT_TRUE(parse_window_state_file(siblings("[", "{}", "]")).empty());
  EXPECT_TRUE(parse_window_state_file(siblings("[", "[]", "]")).empty());
  EXPECT_TRUE(parse_window_state_file(siblings(R"({"main":[)", "{}", "]}")).empty());
  EXPECT_EQ(parse_window_state_file(siblings(R"({"main":{)" + state + R"(,"extra":[)", "{}", "]}}")), read);
  EXPECT_EQ(parse_window_state_file(siblings(R"({"main":{)" + state + R"(,"extra":{)", R"("k":{})", "}}}")), read);
  // Many labels: each a state, all kept.
  std::string labels = "{";
  // Labels w0, w1 and so on are added until the text is within 300 bytes of the size bound; the
  // last comma becomes the closing brace. More than 5000 states fit, and every one is kept.
  for (int i = 0; labels.size() < kWindowStateMaxFileBytes - 300; ++i) labels += "\"w" + std::to_string(i) + "\":{" + state + "},";
  labels.back() = '}';
  const WindowStateCache many = parse_window_state_file(labels);
  EXPECT_GT(many.size(), 5000u);
  EXPECT_EQ(many.at("w0"), read.at("main"));

  const std::string bad = R"({"width":-1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  // For a repeated label, the last value decides. Here a valid "main" after "main":5 is kept,
  // while a bad state after a valid one (width -1) empties the file.
  EXPECT_EQ(parse_window_state_file(R"({"main":5,"main":{)" + state + "}}"), read);
  EXPECT_TRUE(parse_window_state_file(R"({"main":{)" + state + R"(},"main":)" + bad + "}").empty());
  // Repeated members work the same way: "width":"w" followed by a valid width reads fine, but a
  // valid width followed by [1] empties the file.
  EXPECT_EQ(parse_window_state_file(R"({"main":{"width":"w",)" + state + "}}"), read);
  EXPECT_TRUE(parse_window_state_file(R"({"main":{)" + state + R"(,"width":[1]}})").empty());
}

TEST(WindowStateFile, EmptyStateIsTheDefault) {
  WindowState s;
  // A default WindowState reports is_empty, and changing a single flag such as visible is enough
  // to make it non-empty.
  EXPECT_TRUE(s.is_empty());
  s.visible = false;
  EXPECT_FALSE(s.is_empty());
  // The six flags together cover 63, the low six bits, and ALL_WINDOW_STATE_FLAGS equals their
  // union.
  EXPECT_EQ(ALL_WINDOW_STATE_FLAGS, WINDOW_STATE_SIZE | WINDOW_STATE_POSITION | WINDOW_STATE_MAXIMIZED |
                                        WINDOW_STATE_VISIBLE | WINDOW_STATE_DECORATIONS | WINDOW_STATE_FULLSCREEN);
  EXPECT_EQ(ALL_WINDOW_STATE_FLAGS, 63u);
}

}  // namespace
}  // namespace halvix::platform
