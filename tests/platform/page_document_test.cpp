// The committed document of a web view: what counts as the page shown.
#include <gtest/gtest.h>

#include "platform/core/page_document.h"

namespace halvix::platform {
namespace {

TEST(PageDocument, NothingIsShownBeforeTheFirstCommitAndEachCommitIsANewDocument) {
  PageDocument doc;
  EXPECT_FALSE(doc.committed());
  EXPECT_TRUE(doc.replacing(""));
  EXPECT_FALSE(doc.same_document("https://app.example/"));
  EXPECT_EQ(doc.address(), "");

  doc.commit("https://app.example/a");
  doc.commit("https://app.example/a");  // a reload: same address, another document
  EXPECT_EQ(doc.generation(), 2u);
  EXPECT_EQ(doc.address(), "https://app.example/a");
  // The view's address moved on to a pending load: the document may go any moment.
  EXPECT_FALSE(doc.replacing("https://app.example/a"));
  EXPECT_TRUE(doc.replacing("https://other.example/"));
  EXPECT_TRUE(doc.replacing("https://app.example/b"));
}

// A same-document navigation keeps the origin; an address of another origin can only come from a
// load, which is not the page shown until it commits.
TEST(PageDocument, SameDocumentNavigationsKeepTheOrigin) {
  struct Case {
    const char* to;
    bool adopted;
  };
  const Case cases[] = {
      {"https://app.example:8443/a/b?c#d", true}, {"https://app.example:8443/#top", true},
      {"https://app.example/a", false},           {"http://app.example:8443/a", false},
      {"https://evil.example:8443/a", false},     {"about:blank", false},
      {"not an address", false},                  {"https://app.example:8443/start", false},  // unchanged
  };
  for (const auto& c : cases) {
    PageDocument doc;
    doc.commit("https://app.example:8443/start");
    EXPECT_EQ(doc.same_document(c.to), c.adopted) << c.to;
    EXPECT_EQ(doc.address(), c.adopted ? c.to : "https://app.example:8443/start") << c.to;
    EXPECT_EQ(doc.generation(), 1u) << c.to;
  }
  PageDocument blank;
  blank.commit("about:blank");
  EXPECT_FALSE(blank.same_document("about:blank#x"));  // opaque origins match nothing
}

}  // namespace
}  // namespace halvix::platform
