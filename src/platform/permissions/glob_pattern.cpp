// Glob compilation and matching.
#include "platform/permissions/glob_pattern.h"

namespace halvix::permissions {

// Splits the text into literal runs and wildcard pieces. Escaped characters join the literal runs,
// so matches never sees a backslash.
Result<GlobPattern> GlobPattern::compile(std::string_view text) {
  GlobPattern glob;
  glob.text_ = std::string(text);
  std::string literal;
  auto flush = [&] {
    // A moved-from string has an unspecified value, so clear() is needed to make literal empty for
    // the next run.
    if (!literal.empty()) glob.pieces_.push_back({Kind::Literal, std::move(literal)});
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return Error{"glob pattern ends in an escape: " + glob.text_};
      literal += text[++i];
    } else if (c == '*' || c == '?') {
      flush();
      // Consecutive stars are one star.
      if (c == '*' && !glob.pieces_.empty() && glob.pieces_.back().kind == Kind::AnyRun) continue;
      glob.pieces_.push_back({c == '*' ? Kind::AnyRun : Kind::AnyOne, {}});
      glob.plain_ = false;
    } else {
      literal += c;
    }
  }
  flush();
  // A pattern with no wildcard keeps its unescaped text for a single equality test: "a\*b" stores
  // "a*b" and matches only that text.
  if (glob.plain_) {
    for (const auto& piece : glob.pieces_) glob.plain_text_ += piece.literal;
  }
  return glob;
}

bool GlobPattern::matches(std::string_view subject) const {
  if (plain_) return subject == plain_text_;
  // Iterative matcher with one backtrack point: the latest star. Linear in practice, no recursion.
  std::size_t p = 0;
  std::size_t s = 0;
  // star_piece equal to the piece count means no star has been seen yet, so the first mismatch
  // fails at once.
  std::size_t star_piece = pieces_.size();
  std::size_t star_subject = 0;
  while (true) {
    if (p < pieces_.size()) {
      const Piece& piece = pieces_[p];
      if (piece.kind == Kind::AnyRun) {
        star_piece = p++;
        star_subject = s;
        continue;
      }
      if (piece.kind == Kind::AnyOne && s < subject.size()) {
        ++p;
        ++s;
        continue;
      }
      // substr clamps at the end of subject, so a literal longer than the rest of the subject
      // simply fails to compare equal.
      if (piece.kind == Kind::Literal && subject.substr(s, piece.literal.size()) == piece.literal) {
        s += piece.literal.size();
        ++p;
        continue;
      }
    } else if (s == subject.size()) {
      return true;
    }
    // Trace for "*b" on "ab": the star records s=0, and "b" fails against "a". Backtracking sets
    // s=1, "b" matches, and both pieces and subject are then used up, so the result is true.
    if (star_piece == pieces_.size() || star_subject >= subject.size()) return false;
    // Let the latest star swallow one more character and retry what follows it.
    p = star_piece + 1;
    s = ++star_subject;
  }
}

}  // namespace halvix::permissions
