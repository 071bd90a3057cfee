/*
 * Turns requirement text into a tree and tests a program's signature facts against it. The text is
 * cut into tokens, a recursive-descent parser builds immutable nodes from them, and evaluation
 * walks the nodes. Failure in either of the first two stages comes out as kReqInvalid, so a
 * Requirement fresh from compile has a root. Copies of it share one tree.
 */
#include "platform/security/requirement.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/security/digest.h"

namespace security {

// `and` and `or` hold their whole chain as one node, so only parentheses make
// the tree deeper, and their nesting is bounded: evaluating, copying and
// freeing a requirement stay within a small stack whatever the text.
struct Requirement::Node {
  enum class Kind { kAnd, kOr, kIdentifier, kCertificateLeaf, kCdhash } kind;
  std::string value;  // identifier text, or lower-case hex
  // Used by kAnd and kOr, with two parts or more, since join returns a lone part unwrapped.
  std::vector<std::shared_ptr<const Node>> parts;
};

namespace {

using Node = Requirement::Node;
using NodePtr = std::shared_ptr<const Node>;

struct Token {
  enum class Kind { kWord, kString, kHash, kOpen, kClose, kEquals, kEnd } kind;
  std::string text;
};

// Splits the text into tokens; nullopt on a character that belongs nowhere.
std::optional<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  // Leaves i just past the closing quote, or returns false when there is none. A backslash takes
  // the next character as it is, so "a\"b" yields a"b.
  auto quoted = [&](std::string& into) {  // s[i] is the opening quote
    ++i;
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      into.push_back(s[i++]);
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '(' || c == ')' || c == '=') {
      out.push_back({c == '('   ? Token::Kind::kOpen
                     : c == ')' ? Token::Kind::kClose
                                : Token::Kind::kEquals,
                     {}});
      ++i;
    } else if (c == 'H' && i + 1 < s.size() && s[i + 1] == '"') {
      // Only an H right before a quote starts a hash, and this branch must precede the one for
      // words, which would take the H.
      ++i;
      Token t{Token::Kind::kHash, {}};
      if (!quoted(t.text) || t.text.empty() || t.text.size() % 2 != 0) return std::nullopt;
      for (char& h : t.text) {
        if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
        // holds compares text exactly, so H"9F" has to become 9f here.
        h = static_cast<char>(std::tolower(static_cast<unsigned char>(h)));
      }
      out.push_back(std::move(t));
    } else if (c == '"') {
      Token t{Token::Kind::kString, {}};
      if (!quoted(t.text)) return std::nullopt;
      out.push_back(std::move(t));
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      Token t{Token::Kind::kWord, {}};
      while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])))
        t.text.push_back(s[i++]);
      out.push_back(std::move(t));
    } else {
      return std::nullopt;
    }
  }
  // The parser indexes tokens without a bounds check; no rule consumes kEnd, so it cannot run past
  // the list.
  out.push_back({Token::Kind::kEnd, {}});
  return out;
}

// Far beyond what any requirement needs (the gatekeeper's own nest two deep).
constexpr int kMaxNesting = 64;

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  NodePtr whole() {
    NodePtr n = any();
    // Leftover tokens fail the parse: identifier "a" identifier "b" stops after the first term.
    return n && peek().kind == Token::Kind::kEnd ? n : nullptr;
  }

 private:
  const Token& peek() const { return t_[pos_]; }
  bool word(std::string_view w) {
    if (peek().kind == Token::Kind::kWord && peek().text == w) return ++pos_, true;
    return false;
  }
  bool take(Token::Kind k) {
    if (peek().kind == k) return ++pos_, true;
    return false;
  }

  // Gathers a chain into one flat node, so a or b or c becomes a kOr with three parts. Since any
  // is built from all, and all from term, a or b and c groups as a or (b and c). An op with no
  // valid part after it fails.
  NodePtr join(Node::Kind kind, NodePtr (Parser::*part)(), std::string_view op) {
    NodePtr first = (this->*part)();
    if (!first) return nullptr;
    std::vector<NodePtr> parts{first};
    while (word(op)) {
      NodePtr next = (this->*part)();
      if (!next) return nullptr;
      parts.push_back(std::move(next));
    }
    if (parts.size() == 1) return first;
    return std::make_shared<const Node>(Node{kind, {}, std::move(parts)});
  }
  NodePtr any() { return join(Node::Kind::kOr, &Parser::all, "or"); }
  NodePtr all() { return join(Node::Kind::kAnd, &Parser::term, "and"); }

  NodePtr leaf(Node::Kind kind, Token::Kind value_kind, bool equals_required) {
    if (!take(Token::Kind::kEquals) && equals_required) return nullptr;
    if (peek().kind != value_kind) return nullptr;
    return std::make_shared<const Node>(Node{kind, t_[pos_++].text, {}});
  }

  NodePtr term() {
    if (take(Token::Kind::kOpen)) {
      // Checked before descending, to bound the recursion: the 64th nested parenthesis is accepted
      // and the 65th is refused. A null ends the whole parse, so the count need not be restored on
      // that path.
      if (++nesting_ > kMaxNesting) return nullptr;
      NodePtr inner = any();
      --nesting_;
      return inner && take(Token::Kind::kClose) ? inner : nullptr;
    }
    if (word("identifier")) return leaf(Node::Kind::kIdentifier, Token::Kind::kString, false);
    if (word("cdhash")) return leaf(Node::Kind::kCdhash, Token::Kind::kHash, false);
    if (word("certificate")) {
      if (!word("leaf")) return nullptr;
      return leaf(Node::Kind::kCertificateLeaf, Token::Kind::kHash, true);
    }
    return nullptr;
  }

  std::vector<Token> t_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
};

bool holds(const Node& n, const CodeInfo& code) {
  switch (n.kind) {
    case Node::Kind::kAnd:
      return std::all_of(n.parts.begin(), n.parts.end(),
                         [&](const NodePtr& p) { return holds(*p, code); });
    case Node::Kind::kOr:
      return std::any_of(n.parts.begin(), n.parts.end(),
                         [&](const NodePtr& p) { return holds(*p, code); });
    case Node::Kind::kIdentifier:
      // Without the empty test, identifier "" would match unsigned code.
      return !code.identifier.empty() && code.identifier == n.value;
    case Node::Kind::kCdhash:
      return !code.cdhash.empty() && code.cdhash == n.value;
    case Node::Kind::kCertificateLeaf:
      // The empty test also guards front(), which needs at least one certificate.
      return !code.certificates.empty() && hex(sha1(code.certificates.front())) == n.value;
  }
  return false;
}

}  // namespace

std::expected<Requirement, OSStatus> Requirement::compile(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(kReqInvalid);
  NodePtr root = Parser(std::move(*tokens)).whole();
  if (!root) return std::unexpected(kReqInvalid);
  return Requirement(std::move(root));
}

bool Requirement::satisfied_by(const CodeInfo& code) const {
  // Needs a non-null root, which compile ensures; a moved-from Requirement has none.
  return holds(*root_, code);
}

}  // namespace security
