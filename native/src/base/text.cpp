/*
 * Checks, repairs, trims and converts text byte by byte, without locale or outside tables. The
 * UTF-8 functions rest on `valid_prefix`, which takes its rules for the first two bytes from
 * `lead_of` and reports how far to advance; validation stops at the first incomplete unit, while
 * the lossy copy replaces it and goes on. `trim_unicode` uses the simpler `decode_at` instead,
 * which does not validate and so needs well-formed input.
 */
#include "base/text.h"

namespace qvn::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// For a lead byte: the sequence length and the allowed range of the second byte (later bytes
// are always 80..BF). Length 0 marks a byte that cannot start a sequence.
struct Lead {
  std::size_t length;
  unsigned char lo;
  unsigned char hi;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // E0 above needs a second byte from A0 up, because E0 80..9F would spell a value below U+0800
  // that fits in two bytes.
  if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// How many bytes at the start of `s` form a valid prefix of a sequence (at least 1 for a
// non-empty `s`), and whether that prefix is a complete sequence.
std::size_t valid_prefix(std::string_view s, bool& complete) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Reads the first byte unchecked, so `s` must not be empty.
  Lead lead = lead_of(p[0]);
  complete = lead.length == 1;
  if (lead.length <= 1) return 1;
  std::size_t n = 1;
  // The second byte has its own range, so it is tested apart from the rest. E2 82 41 gives 2,
  // incomplete, as 41 is no continuation byte; E0 80 gives 1, as 80 is below A0, and the 80 is
  // then judged as a unit of its own.
  if (n < s.size() && p[n] >= lead.lo && p[n] <= lead.hi) {
    ++n;
    while (n < lead.length && n < s.size() && p[n] >= 0x80 && p[n] <= 0xBF) ++n;
  }
  complete = n == lead.length;
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  bool complete = false;
  std::size_t n = valid_prefix(s, complete);
  return complete ? n : 0;
}

std::size_t utf8_next(std::string_view s, bool& well_formed) {
  return valid_prefix(s, well_formed);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII bytes skip the sequence check, which would accept them anyway.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_lossy_utf8(std::string& out, std::string_view s) {
  std::size_t run = 0;  // start of the pending run of valid bytes
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool complete = false;
    std::size_t n = valid_prefix(s.substr(i), complete);
    if (complete) {
      i += n;
      continue;
    }
    // Valid bytes are copied in whole runs, only when a bad unit ends one. For 61 FF 62 this
    // appends "a" and U+FFFD, sets `run` to 2, and the append after the loop adds "b".
    out.append(s.substr(run, i - run));
    out.append(kReplacement);
    i += n;
    run = i;
  }
  out.append(s.substr(run));
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  // Enough for valid input; the result can grow past it, since one bad byte becomes three.
  out.reserve(s.size());
  append_lossy_utf8(out, s);
  return out;
}

namespace {

// Decodes the scalar value at `s[i]` (valid UTF-8 assumed) and advances `i`.
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps `i` from passing the end of the text when the last sequence is cut short.
  if (i + n > s.size()) n = s.size() - i;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(s, next))) break;
    begin = next;
  }
  // The scan runs forward because characters vary in length. For " a b " `begin` is 1 and `end`
  // moves to 2, then 4, so the inner blank stays; text of blanks alone gives an empty view. The
  // result points into `s`.
  std::size_t end = begin;  // end of the last non-blank character seen
  std::size_t i = begin;
  while (i < s.size()) {
    char32_t c = decode_at(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string without_name_controls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) {
      i += 1;
      continue;
    }
    bool well_formed = false;
    const std::size_t n = utf8_next(name.substr(i), well_formed);
    if (well_formed && n > 1) {
      // E2 80 AE decodes to 0x2000 | 0 | 0x2E, which is U+202E and is dropped. Four-byte sequences
      // get 0 and are kept, as the controls tested here all lie below U+10000.
      const std::uint32_t cp =
          n == 2   ? ((c & 0x1fu) << 6) | (name[i + 1] & 0x3fu)
          : n == 3 ? ((c & 0x0fu) << 12) | ((name[i + 1] & 0x3fu) << 6) | (name[i + 2] & 0x3fu)
                   : 0;
      const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F ||
                        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
      if (!bidi) out.append(name.substr(i, n));
    } else {
      // Ill-formed units are copied unchanged, so a name that is not UTF-8 keeps its bytes.
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so replacing "a" by "aa" ends. `from` must not be
  // empty, as an empty text matches at every position.
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace qvn::base
