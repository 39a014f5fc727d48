// Glob patterns over labels and addresses: "*" any run, "?" one character, "\" escapes the next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace halvix::permissions {

class GlobPattern {
 public:
  // Fails on a trailing "\" (nothing left to escape).
  static Result<GlobPattern> compile(std::string_view text);

  const std::string& text() const { return text_; }
  // Whole-text, case-sensitive match, byte by byte.
  bool matches(std::string_view subject) const;

 private:
  enum class Kind : unsigned char { Literal, AnyOne, AnyRun };
  struct Piece {
    Kind kind;
    std::string literal;
  };
  std::string text_;
  std::vector<Piece> pieces_;
  bool plain_ = true;  // no wildcard: one equality test
  std::string plain_text_;
};

}  // namespace halvix::permissions
