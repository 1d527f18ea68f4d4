/*
 * Checks JSON text with a cursor-based scanner, converts checked spans on demand, and writes JSON
 * into a caller's string. `Scanner::value` checks one value of any depth, while `object_members`
 * walks the top level itself and calls `value` per member to learn where each one ends. The
 * results are views, so the source text must outlive the `Document`. `kind_of`, `to_int64`,
 * `to_byte_array` and the string decoders lean on that earlier check and index without repeating
 * it, so they must be given only spans that passed the scanner. The writers append piece by piece,
 * and the byte-array ones share one digit table.
 */
#include "lib/json_bytes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/text.h"

namespace qvn::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that end a run of plain string content: the quote, the backslash, controls and
// every non-ASCII byte (checked as UTF-8 separately).
constexpr std::array<bool, 256> kStringStop = [] {
  // `Scanner::string` and `append_string` both stop on this table, so a character added here needs
  // handling in both loops. Index it with an unsigned char, since a plain char may be negative.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Declared ahead because `Scanner::number` uses it and the definition follows the class.
bool number_overflows(std::string_view token);

// Holds three pointers into text it does not own, with `begin_ <= p_ <= end_`. Each token method
// moves `p_` past what it accepted and returns at the first error.
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  void skip_bom() {
    // The length is compared first so that `memcmp` cannot read past a shorter text. `begin_`
    // stays put, so error offsets still count the mark.
    if (static_cast<std::size_t>(end_ - p_) >= kBom.size() &&
        std::memcmp(p_, kBom.data(), kBom.size()) == 0) {
      p_ += kBom.size();
    }
  }
  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  bool at_end() const { return p_ == end_; }
  // There is no bounds check: call it only after `peek` has matched a real character.
  void advance() { ++p_; }
  const char* pos() const { return p_; }
  // The NUL at the end lets callers compare without a bounds check. A NUL byte inside the text
  // looks the same, which is why error paths ask `at_end` to choose the message.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  std::unexpected<ParseError> fail(std::string what) const {
    // The offset comes from the cursor, so a method must leave `p_` on the place to blame before
    // it calls this.
    return std::unexpected(ParseError{static_cast<std::size_t>(p_ - begin_), std::move(what)});
  }

  // A string token at the cursor. Sets `escaped` when it holds a backslash escape.
  std::expected<void, ParseError> string(bool& escaped) {
    // `escaped` is only ever set to true here, so the caller must start it at false.
    if (peek() != '"') return fail(at_end() ? "unexpected end of input" : "expected a string");
    ++p_;
    for (;;) {
      while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return fail("unterminated string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c == '\\') {
        escaped = true;
        if (auto r = escape(); !r) return r;
        continue;
      }
      if (c < 0x20) return fail("control character in a string");
      // Only multi-byte lead or stray bytes get this far, as the other stop characters were
      // handled above. A length of 0 means ill-formed and has to be refused, because adding it
      // would leave the loop in place.
      std::size_t n = base::utf8_sequence_length(std::string_view(p_, end_ - p_));
      if (n == 0) return fail("invalid UTF-8 in a string");
      p_ += n;
    }
  }

  std::expected<void, ParseError> number() {
    const char* start = p_;
    if (auto r = number_token(); !r) return r;
    // The token is already consumed here, so the error offset is the end of the number: `1e999` at
    // the start of a text reports offset 5.
    if (number_overflows(std::string_view(start, p_ - start))) {
      return fail("number out of the range of a double");
    }
    return {};
  }

  std::expected<void, ParseError> number_token() {
    if (peek() == '-') ++p_;
    // A leading zero stands alone. For `01` the token ends after the 0, and the caller then
    // refuses the 1 as unexpected text.
    if (peek() == '0') {
      ++p_;
    } else if (is_digit(peek())) {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return fail("invalid number");
    }
    if (peek() == '.') {
      ++p_;
      if (!is_digit(peek())) return fail("invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (!is_digit(peek())) return fail("invalid number");
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    return {};
  }

  std::expected<void, ParseError> literal(std::string_view word) {
    // Only the word itself is compared. `truex` passes here and fails in the caller, which finds
    // an `x` where a comma, a bracket or the end should be.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    p_ += word.size();
    return {};
  }

  // One value at the cursor, however deeply nested (an explicit stack: no recursion).
  std::expected<void, ParseError> value() {
    // Each turn of the outer loop reads the start of one value. For `[1,{"a":2}]` the stack goes
    // `[`, then `[{` when the object opens, and back to empty as the two brackets close. Depth
    // costs heap memory, not call stack.
    std::vector<char> open;  // '[' or '{' for each container entered
    for (;;) {
      skip_ws();
      // A value is expected here.
      bool done = false;  // a complete value was just read
      switch (peek()) {
        case '{':
          ++p_;
          skip_ws();
          // An empty container is a complete value and is not pushed. Checking for it only right
          // after the opening bracket is what makes a trailing comma an error: in `[1,]` the `]`
          // arrives where a value is due.
          if (peek() == '}') {
            ++p_;
            done = true;
          } else {
            open.push_back('{');
            // The key and colon are consumed now, so the next turn of the loop starts at the
            // member's value, just as it does for an array element.
            if (auto r = member_key(); !r) return r;
          }
          break;
        case '[':
          ++p_;
          skip_ws();
          if (peek() == ']') {
            ++p_;
            done = true;
          } else {
            open.push_back('[');
          }
          break;
        case '"': {
          bool escaped = false;
          if (auto r = string(escaped); !r) return r;
          done = true;
          break;
        }
        case 't':
          if (auto r = literal("true"); !r) return r;
          done = true;
          break;
        case 'f':
          if (auto r = literal("false"); !r) return r;
          done = true;
          break;
        case 'n':
          if (auto r = literal("null"); !r) return r;
          done = true;
          break;
        default:
          if (peek() == '-' || is_digit(peek())) {
            if (auto r = number(); !r) return r;
            done = true;
            break;
          }
          return fail(at_end() ? "unexpected end of input" : "unexpected character");
      }
      // After a complete value: close containers or move on to the next element.
      while (done) {
        // Returns with the cursor directly behind the value and no white space skipped.
        // `object_members` relies on this to cut the value's span.
        if (open.empty()) return {};
        skip_ws();
        char c = peek();
        if (c == ',') {
          ++p_;
          // After a comma an object needs another key and colon first, whereas an array goes
          // straight on to a value.
          if (open.back() == '{') {
            skip_ws();
            if (auto r = member_key(); !r) return r;
          }
          done = false;
        } else if ((c == ']' && open.back() == '[') || (c == '}' && open.back() == '{')) {
          // A closed container is itself a complete value of its parent, so `done` stays true and
          // the loop looks at the next level. This is how `]]` closes two arrays in a row.
          ++p_;
          open.pop_back();
        } else {
          return fail(at_end() ? "unexpected end of input" : "expected ',' or a closing bracket");
        }
      }
    }
  }

  // A key and its colon, the cursor on the key's opening quote.
  std::expected<void, ParseError> member_key() {
    // Required by `string` but not used afterwards: nested keys are checked, not reported.
    bool escaped = false;
    if (auto r = string(escaped); !r) return r;
    skip_ws();
    if (peek() != ':') return fail(at_end() ? "unexpected end of input" : "expected ':'");
    ++p_;
    return {};
  }

 private:
  std::expected<void, ParseError> escape() {
    ++p_;  // the backslash
    if (p_ == end_) return fail("unterminated string");
    char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return {};
      case 'u': {
        auto unit = hex4();
        if (!unit) return std::unexpected(unit.error());
        // Surrogates must come as a high and low pair. `decode_string_content` joins them without
        // looking again, so loosening these checks would make it produce wrong characters or read
        // past the content.
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fail("lone low surrogate");
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          // The remaining length is tested before `p_[0]` and `p_[1]` are read.
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone high surrogate");
          p_ += 2;
          auto low = hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone high surrogate");
        }
        return {};
      }
      default:
        // Steps back so that the error offset names the character after the backslash.
        --p_;
        return fail("invalid escape");
    }
  }

  std::expected<unsigned, ParseError> hex4() {
    // The cursor moves only once all four digits are good, so a failure points at the first of
    // them.
    if (end_ - p_ < 4) return fail("invalid \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = base::hex_value(p_[i]);
      if (h < 0) return fail("invalid \\u escape");
      v = v * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return v;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

// Whether a number token's value is beyond the largest finite double, which nlohmann refuses
// ("number overflow"). Decided from the decimal exponent of the leading digit, so no locale and
// no conversion is involved except right at the border.
bool number_overflows(std::string_view token) {
  // Works out the power of ten of the first non-zero digit. `1234.5e2` gives 3 + 2 = 5, and
  // `0.00123e5` gives -3 + 5 = 2, as the value is 123.
  std::string_view t = token;
  if (t.starts_with('-')) t.remove_prefix(1);
  std::size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  std::size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : mantissa.substr(dot + 1);
  if (e == std::string_view::npos && dot == std::string_view::npos && whole.size() <= 19) {
    return false;  // an integer nlohmann keeps as one (or a small double)
  }
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      // The cap keeps a very long exponent from overflowing `long long` while its digits are added
      // up.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  std::size_t lead = whole.find_first_not_of('0');
  long long magnitude;
  if (lead != std::string_view::npos) {
    magnitude = static_cast<long long>(whole.size() - lead) - 1 + exponent;
  } else {
    std::size_t first = fraction.find_first_not_of('0');
    // Without a non-zero digit there is no leading digit to place, and `0e999` is still zero.
    if (first == std::string_view::npos) return false;  // zero, whatever its exponent
    magnitude = -static_cast<long long>(first) - 1 + exponent;
  }
  // The largest finite double is about 1.8e308. Below 308 the number fits and above it cannot, but
  // at 308 the digits decide: `1e308` fits and `2e308` does not, so only this case is converted.
  if (magnitude < 308) return false;
  if (magnitude > 308) return true;
  double value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec == std::errc::result_out_of_range;
}

// Expects a code point that is not a surrogate; pairs are joined before the call. U+20AC, for
// example, takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

unsigned read_hex4(const char* p) {
  unsigned v = 0;
  // A negative result for a bad digit would be cast to a huge unsigned value, so the four
  // characters must already have passed `Scanner::hex4`.
  for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<unsigned>(base::hex_value(p[i]));
  return v;
}

// A short quote of a number for an error text.
std::string quote_number(std::string_view value) {
  // The cut keeps an error text short even when the number in the input has thousands of digits.
  if (value.size() <= 40) return std::string(value);
  return std::string(value.substr(0, 40)) + "...";
}

// `text` has four places though a byte needs at most three digits, so `write_bytes` can copy a
// fixed four bytes without reading outside the entry. The unused places are zero.
struct ByteText {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<ByteText, 256> kByteText = [] {
  std::array<ByteText, 256> t{};
  for (int b = 0; b < 256; ++b) {
    ByteText& e = t[b];
    if (b >= 100) {
      e.text[0] = static_cast<char>('0' + b / 100);
      e.text[1] = static_cast<char>('0' + b / 10 % 10);
      e.text[2] = static_cast<char>('0' + b % 10);
      e.length = 3;
    } else if (b >= 10) {
      e.text[0] = static_cast<char>('0' + b / 10);
      e.text[1] = static_cast<char>('0' + b % 10);
      e.length = 2;
    } else {
      e.text[0] = static_cast<char>('0' + b);
      e.length = 1;
    }
  }
  return t;
}();

// Writes ",b" for each byte (the first without its comma) at `p`; returns the end.
char* write_bytes(char* p, std::span<const std::uint8_t> bytes, bool first) {
  // For 7 and 42 the copy of 7 also writes three zeros, the comma replaces the first of them, and
  // the returned end lies behind `7,42`. Since an entry is at least one character long, a copy
  // reaches at most three bytes past that end.
  for (std::uint8_t b : bytes) {
    if (!first) *p++ = ',';
    first = false;
    const ByteText& e = kByteText[b];
    // Copying all four bytes is cheaper than copying `length` of them; the extra ones are
    // overwritten by what follows (the caller leaves room for them).
    std::memcpy(p, e.text, 4);
    p += e.length;
  }
  return p;
}

}  // namespace

std::string_view describe(Kind kind) {
  switch (kind) {
    case Kind::string:
      return "a string";
    case Kind::number:
      return "a number";
    case Kind::boolean:
      return "a boolean";
    case Kind::null:
      return "null";
    case Kind::array:
      return "an array";
    case Kind::object:
      return "an object";
  }
  // Reached only if `kind` holds something other than the listed enumerators.
  return "a value";
}

std::expected<void, ParseError> validate(std::string_view text) {
  Scanner s(text);
  s.skip_bom();
  if (auto r = s.value(); !r) return r;
  // `value` stops behind the first value, so a text such as `1 2` is caught only here.
  s.skip_ws();
  if (!s.at_end()) return s.fail("unexpected text after the value");
  return {};
}

std::expected<Document, ParseError> object_members(std::string_view text) {
  Scanner s(text);
  s.skip_bom();
  s.skip_ws();
  Document doc;
  if (s.peek() != '{') {
    // A text that is not an object is still checked in full, so broken JSON gives an error and
    // only valid JSON gives an empty list with `is_object` false.
    if (auto r = s.value(); !r) return std::unexpected(r.error());
    s.skip_ws();
    if (!s.at_end()) return s.fail("unexpected text after the value");
    return doc;
  }
  doc.is_object = true;
  // The top level by hand, so each member's value span is known; values by the scanner.
  Scanner& sc = s;
  sc.advance();
  sc.skip_ws();
  if (sc.peek() == '}') {
    sc.advance();
  } else {
    for (;;) {
      sc.skip_ws();
      const char* key_start = sc.pos();
      bool escaped = false;
      if (auto r = sc.string(escaped); !r) return std::unexpected(r.error());
      // The span from `key_start` to the cursor includes both quotes: `"id"` is four characters
      // long, which leaves two for the key.
      std::string_view key(key_start + 1, sc.pos() - key_start - 2);
      sc.skip_ws();
      if (sc.peek() != ':')
        return sc.fail(sc.at_end() ? "unexpected end of input" : "expected ':'");
      sc.advance();
      sc.skip_ws();
      const char* value_start = sc.pos();
      if (auto r = sc.value(); !r) return std::unexpected(r.error());
      // Repeated keys are all kept, in text order. The key is stored raw, so one with
      // `key_has_escape` set must be decoded before it is compared with a name.
      doc.members.push_back({key, escaped, std::string_view(value_start, sc.pos() - value_start)});
      sc.skip_ws();
      if (sc.peek() == ',') {
        // The next turn demands a string, so a `}` straight after the comma is refused.
        sc.advance();
        continue;
      }
      if (sc.peek() == '}') {
        sc.advance();
        break;
      }
      return sc.fail(sc.at_end() ? "unexpected end of input" : "expected ',' or '}'");
    }
  }
  sc.skip_ws();
  if (!sc.at_end()) return sc.fail("unexpected text after the value");
  return doc;
}

Kind kind_of(std::string_view value) {
  // In valid JSON the first character settles the kind, provided the span has no leading white
  // space. Whatever matches no case, an empty span included, comes out as a number.
  switch (value.empty() ? '\0' : value.front()) {
    case '"':
      return Kind::string;
    case '{':
      return Kind::object;
    case '[':
      return Kind::array;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    default:
      return Kind::number;
  }
}

std::string decode_string_content(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    std::size_t next = content.find('\\', i);
    if (next == std::string_view::npos) next = content.size();
    out.append(content.substr(i, next - i));
    i = next;
    if (i == content.size()) break;
    // A backslash in checked content is always followed by its escape character, so `i + 1` is in
    // range.
    char c = content[i + 1];
    i += 2;
    switch (c) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        char32_t unit = read_hex4(content.data() + i);
        i += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          char32_t low = read_hex4(content.data() + i + 2);
          i += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        break;
      }
      default:
        out.push_back(c);
        break;  // " \ /
    }
  }
  return out;
}

std::string decode_string(std::string_view token) {
  return decode_string_content(token.substr(1, token.size() - 2));
}

std::expected<std::int64_t, std::string> to_int64(std::string_view value) {
  Kind kind = kind_of(value);
  if (kind != Kind::number) {
    return std::unexpected("expected an integer, found " + std::string(describe(kind)));
  }
  // The spelling counts, not the value: `1.0` and `1e3` are refused although both are whole
  // numbers.
  if (value.find_first_of(".eE") != std::string_view::npos) {
    return std::unexpected("expected an integer written without fraction or exponent, found " +
                           quote_number(value));
  }
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected("integer " + quote_number(value) + " is out of the signed 64-bit range");
  }
  // `from_chars` stops at the first character it cannot use, so the end is compared to make sure
  // that the whole text was the number.
  if (ec != std::errc() || end != value.data() + value.size()) {
    return std::unexpected("expected an integer, found " + quote_number(value));
  }
  return out;
}

std::expected<std::string, std::string> to_byte_array(std::string_view value) {
  Kind kind = kind_of(value);
  if (kind != Kind::array) {
    return std::unexpected("expected an array of byte values, found " +
                           std::string(describe(kind)));
  }
  std::string out;
  out.reserve(value.size() / 2 + 1);  // each element takes at least a digit and a comma
  const char* p = value.data() + 1;
  const char* end = value.data() + value.size() - 1;  // the closing bracket
  std::size_t index = 0;
  auto element_error = [&](std::string_view found) {
    return std::unexpected("expected a byte value 0 to 255 at index " + std::to_string(index) +
                           ", found " + std::string(found));
  };
  while (p < end && is_ws(*p)) ++p;
  while (p < end) {
    // The text is valid JSON: an element runs to the next ',' at this level or to the end.
    const char* start = p;
    unsigned v = 0;
    if (is_digit(*p)) {
      // The usual case: one to three digits.
      v = static_cast<unsigned>(*p++ - '0');
      if (p < end && is_digit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
      if (p < end && is_digit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
    }
    // True when no digit was read or when the element goes on after three digits. `256` does not
    // come here and is refused by the range test below, while `1000` stops at 100 with a 0 left
    // over and is read again as a whole.
    if (p == start || (p < end && *p != ',' && !is_ws(*p))) {
      // Anything else: a longer number, a sign, a fraction, or another kind of value.
      Kind element = kind_of(std::string_view(start, end - start));
      // Other kinds must leave before the search for the comma, which would otherwise stop inside
      // a nested array or a string.
      if (element != Kind::number) return element_error(describe(element));
      const char* q = start;
      while (q < end && *q != ',' && !is_ws(*q)) ++q;
      auto number = to_int64(std::string_view(start, q - start));
      // Unusual spellings are judged by value here, so `-0` is accepted as 0, while `7.0` fails in
      // `to_int64`.
      if (!number || *number < 0 || *number > 255) {
        return element_error(quote_number(std::string_view(start, q - start)));
      }
      v = static_cast<unsigned>(*number);
      p = q;
    } else if (v > 255) {
      return element_error(std::string_view(start, p - start));
    }
    out.push_back(static_cast<char>(v));
    ++index;
    while (p < end && is_ws(*p)) ++p;
    if (p < end) ++p;  // the comma
    while (p < end && is_ws(*p)) ++p;
  }
  return out;
}

// ---- writing -----------------------------------------------------------------------------------

void append_string(std::string& out, std::string_view text) {
  // `text` must not be a view into `out`, because appending may move the buffer.
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // `text[run, i)` is the stretch that needs no change and has not been copied yet. With `a"b`,
  // the quote at 1 flushes `a`, its escape is appended, `run` becomes 2, and the last append
  // copies `b`.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!kStringStop[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      bool well_formed = false;
      std::size_t n = base::utf8_next(text.substr(i), well_formed);
      if (well_formed) {
        // A well-formed sequence stays in the pending run and is copied along with its neighbours.
        i += n;
        continue;
      }
      out.append(text.substr(run, i - run));
      out.append("\xEF\xBF\xBD");
      // The length also counts for an ill-formed sequence: those bytes are dropped, and `run`
      // restarts behind them.
      i += n;
      run = i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_int(std::string& out, std::int64_t value) {
  // The longest results, -9223372036854775808 here and the largest unsigned value in
  // `append_uint`, take 20 characters, so `to_chars` cannot run out of room and `ec` needs no
  // test.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void append_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

std::size_t byte_array_length(std::span<const std::uint8_t> bytes) {
  // Two brackets plus a comma between neighbours. The empty case is split off because `size() - 1`
  // would wrap around. For `[0,255,7]` it is 2 + 2 + 5 = 9.
  std::size_t n = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
  for (std::uint8_t b : bytes) n += kByteText[b].length;
  return n;
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t old = out.size();
  // The exact length plus the spare bytes of the last four-byte copy: one allocation at most.
  out.resize_and_overwrite(old + byte_array_length(bytes) + 4, [&](char* data, std::size_t) {
    char* p = data + old;
    *p++ = '[';
    p = write_bytes(p, bytes, true);
    *p++ = ']';
    // The length returned counts from the start of the string, old content included, and cuts off
    // the spare bytes.
    return static_cast<std::size_t>(p - data);
  });
}

void ByteArrayWriter::append(std::span<const std::uint8_t> bytes) {
  // An empty piece must leave `first_` alone; otherwise the next piece would start with a comma
  // right after the bracket.
  if (bytes.empty()) return;
  std::size_t old = out_.size();
  // Room for ",255" per byte plus the spare bytes the four-byte copies spill into.
  std::size_t room = 4 * bytes.size() + 4;
  bool first = first_;
  out_.resize_and_overwrite(old + room, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write_bytes(data + old, bytes, first) - data);
  });
  // Carries the comma state to the next piece: 1 and then 2 in separate calls give `[1,2`, which
  // `finish` closes.
  first_ = false;
}

ObjectWriter& ObjectWriter::str(std::string_view k, std::string_view value) {
  key(k);
  append_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::num(std::string_view k, std::int64_t value) {
  key(k);
  append_int(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::unum(std::string_view k, std::uint64_t value) {
  key(k);
  append_uint(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view k, bool value) {
  key(k);
  out_.append(value ? "true" : "false");
  return *this;
}

void ObjectWriter::key(std::string_view k) {
  // Each value method calls this before it appends its value, so the comma and colon are placed
  // here alone. Keys are escaped but not checked for repeats.
  if (!first_) out_.push_back(',');
  first_ = false;
  append_string(out_, k);
  out_.push_back(':');
}

}  // namespace qvn::json
