// text.h: the small text rules every native layer shares.
//
// Paths and names from the file system are bytes; the page sees UTF-8 text, with every
// ill-formed sequence replaced by U+FFFD where bytes cross into text. Argument checks trim
// Unicode white space and count characters as Unicode scalar values. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvn::base {

// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 when the bytes
// there are not one. Overlong forms, surrogates and values above U+10FFFF are ill-formed.
std::size_t utf8_sequence_length(std::string_view s);

// Bytes taken by the next unit of non-empty `s`: a whole well-formed sequence (`well_formed`
// set), or else its maximal ill-formed subpart (at least 1 byte), which stands for one U+FFFD.
std::size_t utf8_next(std::string_view s, bool& well_formed);

bool is_valid_utf8(std::string_view s);

// `s` with each maximal ill-formed subpart replaced by U+FFFD (the WHATWG/Unicode practice).
std::string lossy_utf8(std::string_view s);
void append_lossy_utf8(std::string& out, std::string_view s);

// `s` without Unicode White_Space at either end. `s` must be valid UTF-8.
std::string_view trim_unicode(std::string_view s);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view s);

// `name` without the characters a file name must not carry when someone else chose it: the
// control characters (U+0000 to U+001F, U+007F) and the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), which make "invoice\u202Etxt.exe" show as
// "invoiceexe.txt". Any other byte stays as it is.
std::string without_name_controls(std::string_view name);

// Lower-case hexadecimal, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_value(char c);

// Replaces every occurrence of non-empty `from` in `text` by `to`, left to right; text put in by a
// replacement is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace qvn::base
