/*
 * Parses URL strings into a Url that keeps one serialised string (href_) plus 32-bit offsets of
 * its parts. It also parses and writes application/x-www-form-urlencoded text. Url::parse first
 * cleans the input with prepare_input, then runs a byte-driven state machine (run_parser) that
 * fills a UrlRecord. That machine resolves relative input against an optional base Url and reads
 * hosts through parse_host, which handles IPv4, IPv6, opaque hosts, and domains converted with
 * libidn2. The getters cut views out of href_ at the offsets, while set_query and set_fragment
 * rewrite the tail of href_ and move the offsets that follow. Percent-encoding decisions come from
 * nested ByteSet tables built at compile time.
 */
#include "host/net/url.h"

#include <idn2.h>

#include <array>
#include <charconv>
#include <cstddef>

#include "host/base/utf8.h"

namespace host {

// Url keeps only the serialisation of this record.
struct detail::UrlRecord {
  std::string scheme;
  bool special = false;
  bool file = false;
  std::string username;
  std::string password;
  // kNone means the URL has no authority at all; the constructor then writes no "//" and places
  // every authority offset at the same point.
  HostKind host_kind = HostKind::kNone;
  std::string host;  // serialised
  // -1 means no port is written, either because none was given or because it equals the scheme's
  // default port.
  int32_t port = -1;
  // A list path as its serialisation ("/a/b": one "/" before each segment), or an opaque path.
  std::string path;
  // When set, `path` is copied verbatim and dot segments and slashes get no special meaning.
  bool opaque_path = false;
  // Kept apart from `query` so that an empty query ("x?") can be told from no query; has_fragment
  // works the same way for `fragment`.
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

namespace {

using Record = detail::UrlRecord;

constexpr int kEof = -1;
// Uppercase digits, so every escape written here has the form "%2F", never "%2f".
constexpr char kHex[] = "0123456789ABCDEF";
// Written once in place of each invalid UTF-8 sequence found by prepare_input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes to percent-encode. Every non-ASCII byte is in every set.
struct ByteSet {
  // Indexed by the unsigned byte value; a true entry means the byte is escaped, or counts as a
  // stop, for that set.
  std::array<bool, 256> in{};
  constexpr bool operator[](unsigned char b) const { return in[b]; }
};

// Returns a copy of `set` with each byte of `extra` added, so the sets below are built as
// supersets of one another at compile time.
constexpr ByteSet with(ByteSet set, std::string_view extra) {
  for (char c : extra)
    set.in[static_cast<unsigned char>(c)] = true;
  return set;
}

// Covers 0x00-0x1F and 0x7F-0xFF, which is why every set derived from it escapes all non-ASCII
// bytes.
constexpr ByteSet c0_control_set() {
  ByteSet set;
  for (int b = 0; b < 0x20; ++b)
    set.in[b] = true;
  for (int b = 0x7F; b < 0x100; ++b)
    set.in[b] = true;
  return set;
}

constexpr ByteSet kC0ControlSet = c0_control_set();
// Each set below adds bytes to the one before it, so kFormSet escapes every byte the others
// escape.
constexpr ByteSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr ByteSet kQuerySet = with(kC0ControlSet, " \"#<>");
constexpr ByteSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr ByteSet kPathSet = with(kQuerySet, "?^`{}");
constexpr ByteSet kUserinfoSet = with(kPathSet, "/:;=@[\\]^|");
constexpr ByteSet kComponentSet = with(kUserinfoSet, "$%&+,");
// After all the additions, the only printable ASCII bytes left unescaped are letters, digits and
// "*-._".
constexpr ByteSet kFormSet = with(kComponentSet, "!'()~");

// The explicit length of 17 keeps the leading NUL, which a plain literal would treat as the end of
// the string.
constexpr ByteSet kForbiddenHostSet =
    with(ByteSet{}, std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
// Domains forbid everything an opaque host forbids, plus "%", DEL and every C0 control.
constexpr ByteSet forbidden_domain_set() {
  ByteSet set = with(kForbiddenHostSet, "%\x7F");
  for (int b = 0; b < 0x20; ++b)
    set.in[b] = true;
  return set;
}
constexpr ByteSet kForbiddenDomainSet = forbidden_domain_set();

// The bytes that end a run of input in the parser's states (with "\\" in special URLs).
constexpr ByteSet kAuthorityStops = with(ByteSet{}, "@/?#");
constexpr ByteSet kSpecialAuthorityStops = with(kAuthorityStops, "\\");
constexpr ByteSet kHostStops = with(ByteSet{}, ":/?#[]");
constexpr ByteSet kSpecialHostStops = with(kHostStops, "\\");
constexpr ByteSet kPathStops = with(ByteSet{}, "/?#");
constexpr ByteSet kSpecialPathStops = with(kPathStops, "\\");
constexpr ByteSet kOpaquePathStops = with(ByteSet{}, "?# ");
constexpr ByteSet kQueryStops = with(ByteSet{}, "#");

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Works only on bytes that pass is_hex. OR-ing with 0x20 lowercases a letter, so 'B' (0x42)
// becomes 'b' (0x62) and yields 11.
int hex_value(int c) {
  if (is_digit(c))
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// Folds ASCII letters only; bytes of multi-byte UTF-8 sequences pass through unchanged.
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i]))
      return false;
  }
  return true;
}

// Writes three bytes, for example 0xE9 becomes "%E9".
void append_escape(std::string& out, unsigned char b) {
  const char escape[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(escape, 3);
}

void encode_byte(std::string& out, unsigned char b, const ByteSet& set) {
  if (set[b])
    append_escape(out, b);
  else
    out += static_cast<char>(b);
}

// The index of the first byte of s in `stops` from `from` on, or s.size().
size_t find_stop(std::string_view s, size_t from, const ByteSet& stops) {
  while (from < s.size() && !stops[static_cast<unsigned char>(s[from])])
    ++from;
  return from;
}

// Copies each unescaped run with a single append and escapes only the bytes that are in `set`. For
// example "a b" with the query set gives "a%20b".
void encode(std::string& out, std::string_view text, const ByteSet& set) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!set[b])
      continue;
    out.append(text, run, i - run);
    append_escape(out, b);
    run = i + 1;
  }
  out.append(text, run);
}

// A "%" not followed by two hex digits is kept literally, so "%4" and "%zz" pass through
// unchanged. The result is raw bytes and may not be valid UTF-8.
void append_percent_decoded(std::string& out, std::string_view s, bool plus_is_space = false) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
}

// Drops leading and trailing C0 controls and spaces (when `trim`), removes tabs and line breaks,
// and replaces bad UTF-8. Returns a view of `input` when nothing else needs changing.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
  // Every byte up to 0x20 counts, so spaces and all C0 controls are trimmed from both ends.
  if (trim) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
      input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
      input.remove_suffix(1);
  }
  // The first pass only looks for the first tab, line break or bad sequence. When none is found
  // the input is returned as a view, with no copy made.
  size_t i = 0;
  for (; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r')
      break;
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t bad = 0;
      // A zero result marks a bad sequence; the first pass stops there and hands the rest to the
      // copying pass.
      const size_t len = utf8_sequence(input, i, bad);
      if (len == 0)
        break;
      i += len - 1;
    }
  }
  // Otherwise the returned view points into `storage`, so the caller must keep `storage` alive as
  // long as it uses the view.
  if (i == input.size())
    return input;
  storage.reserve(input.size());
  storage.assign(input.substr(0, i));
  while (i < input.size()) {
    const char c = input[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t len = utf8_sequence(input, i, bad);
    // One replacement is written for each bad sequence, and `bad` bytes are skipped past it.
    if (len == 0) {
      storage += kReplacement;
      i += bad;
    } else {
      storage.append(input, i, len);
      i += len;
    }
  }
  return storage;
}

// -1 for every scheme without a default port, which also lets is_special_scheme reuse this table.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return -1;
}

bool is_special_scheme(std::string_view scheme) {
  // The special schemes are http, ws, https, wss, ftp and file; only file has no default port.
  return default_port(scheme) != -1 || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  // Both "C:" and "c|" match; is_normalized_windows_drive_letter below accepts only the ":" form.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// "C:", "C:/x" and "C:#f" start with a drive letter, but "C:x" does not, since the third byte must
// end a segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The first segment of a list path serialisation ("/a/b" gives "a").
std::string_view first_segment(std::string_view path) {
  // An empty path has no segment; any other path starts with "/", which is dropped before cutting
  // at the next "/".
  if (path.empty())
    return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

// The percent-encoded forms are compared without case, so "%2E" and ".%2e" count as dots too.
bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// ---- Hosts

// Reads one IPv4 part ("0x" hex, "0" octal or decimal). Values above 2^32 saturate there.
bool parse_ipv4_number(std::string_view s, uint64_t& out) {
  if (s.empty())
    return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return false;
    value = value * radix + digit;
    // Capping at 2^32 avoids uint64 overflow on long inputs while still being larger than every
    // limit parse_ipv4 allows.
    if (value > (uint64_t{1} << 32))
      value = uint64_t{1} << 32;
  }
  out = value;
  return true;
}

// Decides whether a host must be parsed as IPv4. "1.2.3.4." looks at "4" and returns true, while
// "example.com" looks at "com" and returns false. A hex part such as "0x1f" also counts.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.')
    s.remove_suffix(1);
  const size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty())
    return false;
  bool digits = true;
  for (char c : last)
    digits = digits && is_digit(c);
  if (digits)
    return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

const char* parse_ipv4(std::string_view s, std::string& out) {
  constexpr const char* kError = "invalid IPv4 address";
  if (!s.empty() && s.back() == '.')
    s.remove_suffix(1);
  uint64_t numbers[4];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    // Checked before parsing, so a fifth part fails even when it is valid on its own.
    if (count == 4)
      return kError;
    if (!parse_ipv4_number(s.substr(start, dot - start), numbers[count]))
      return kError;
    ++count;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return kError;
  }
  // With count parts, the last one may take 5 - count bytes: four for one part, one for four
  // parts.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count))))
    return kError;
  uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[4];
    auto end = std::to_chars(digits, digits + 4, (address >> shift) & 255).ptr;
    out.append(digits, end);
    if (shift)
      out += '.';
  }
  return nullptr;
}

// Fills eight 16-bit pieces. `compress` records the piece index where "::" appeared, and the
// pieces after it are later moved to the end. Returns nullptr on success and writes the bracketed,
// canonical form to `out`.
const char* parse_ipv6(std::string_view s, std::string& out) {
  constexpr const char* kError = "invalid IPv6 address";
  uint16_t address[8] = {};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  // A leading ":" is accepted only as "::". It takes up the first piece slot, so compress starts
  // at 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return kError;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8)
      return kError;
    // A ":" right after the ":" that ended the previous piece means "::". Only one is allowed.
    if (at(p) == ':') {
      if (compress != -1)
        return kError;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A "." after some hex digits means that piece was really the start of an embedded IPv4
    // address, so p steps back over those digits to read them again as decimal.
    if (at(p) == '.') {
      if (length == 0)
        return kError;
      p -= length;
      // The IPv4 tail fills two pieces, so it must start no later than piece 6.
      if (piece > 6)
        return kError;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return kError;
        }
        if (!is_digit(at(p)))
          return kError;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return kError;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255)
            return kError;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        // Every two decimal numbers complete one 16-bit piece.
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return kError;
      break;
    }
    // A ":" must be followed by another piece or by ":", never by the end of the input.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof)
        return kError;
    } else if (at(p) != kEof) {
      return kError;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  // Moves the pieces after `compress` to the end of the array. For "1::2" the pieces are [1,2]
  // with compress 1, and swapping address[7] with address[1] gives 1,0,0,0,0,0,0,2.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return kError;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  int run_start = -1, run_length = 1;
  // A run replaces the best run only when strictly longer, so the first of equally long runs wins.
  // Because run_length starts at 1, a lone zero piece is never compressed. For example
  // 1:0:0:2:0:0:0:3 gives "[1:0:0:2::3]".
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  out.assign("[");
  for (int i = 0; i < 8; ++i) {
    if (i == run_start) {
      // At index 0 both colons are written here. Elsewhere the previous piece has already written
      // one, so "1::2" comes out right.
      out += i == 0 ? "::" : ":";
      i += run_length - 1;
      continue;
    }
    char digits[4];
    auto end = std::to_chars(digits, digits + 4, address[i], 16).ptr;
    out.append(digits, end);
    if (i != 7)
      out += ':';
  }
  out += ']';
  return nullptr;
}

bool has_byte_in(std::string_view s, const ByteSet& set) {
  for (char c : s) {
    if (set[static_cast<unsigned char>(c)])
      return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && iequals(label.substr(0, 4), "xn--");
}

// The code point at s[i] of valid UTF-8; moves i past it.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80)
    return b;
  const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra && i < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}

template <class Pred>
bool any_code_point(std::string_view utf8, Pred pred) {
  for (size_t i = 0; i < utf8.size();) {
    if (pred(next_code_point(utf8, i)))
      return true;
  }
  return false;
}

// The blocks that hold every right-to-left and Arabic-number code point (with some others).
bool maybe_right_to_left(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || cp == 0x200F || (cp >= 0xFB1D && cp <= 0xFDFF) ||
         (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
         (cp >= 0x1E800 && cp <= 0x1EFFF);
}

// The code points that transitional processing treats differently (U+1E9E maps to U+00DF).
bool is_deviation(char32_t cp) {
  return cp == 0xDF || cp == 0x3C2 || cp == 0x200C || cp == 0x200D || cp == 0x1E9E;
}

// Appends to `out` only on success. IDN2_NFC_INPUT makes libidn2 normalise the input to NFC before
// converting it.
int idn2_ascii(const std::string& input, int flags, std::string& out) {
  uint8_t* result = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &result,
                                flags | IDN2_NFC_INPUT);
  if (rc == IDN2_OK)
    out += reinterpret_cast<const char*>(result);
  idn2_free(result);
  return rc;
}

// `input` with its A-labels decoded, or nullopt when one does not decode.
std::optional<std::string> idn2_unicode(const std::string& input) {
  char* result = nullptr;
  if (idn2_to_unicode_8z8z(input.c_str(), &result, 0) != IDN2_OK)
    return std::nullopt;
  std::string text(result);
  idn2_free(result);
  return text;
}

// UTS #46 ToASCII (non-transitional) of one label of `domain`, through libidn2.
//
// libidn2 also applies IDNA2008's disallowed code points, which reject symbols that UTS #46
// allows (U+2603 and most emoji). Such a label is tried again with libidn2's transitional
// processing, which checks the UTS #46 statuses only. That maps as non-transitional processing
// does except for the deviation characters, and it skips the joiner and bidi checks, so the
// retry is made only for labels without deviation characters (joiners among them) in a domain
// without right-to-left code points. The checks that come before the disallowed one (hyphens,
// a leading combining mark, normalisation) have passed when it is reached.
bool idna_label_to_ascii(std::string_view label, std::string_view domain, std::string& out) {
  // A NUL would cut the string short once it is passed as a C string, so such a label is rejected.
  if (label.find('\0') != std::string_view::npos)
    return false;
  const std::string terminated(label);
  const int rc = idn2_ascii(terminated, IDN2_NONTRANSITIONAL, out);
  if (rc == IDN2_OK)
    return true;
  if (rc != IDN2_DISALLOWED)
    return false;
  // Both are decoded so that the deviation and right-to-left checks see code points even where the
  // input held A-labels.
  const auto unicode_label = idn2_unicode(terminated);
  const auto unicode_domain = idn2_unicode(std::string(domain));
  if (!unicode_label || !unicode_domain || any_code_point(*unicode_label, is_deviation) ||
      any_code_point(*unicode_domain, maybe_right_to_left))
    return false;
  return idn2_ascii(terminated, IDN2_TRANSITIONAL, out) == IDN2_OK;
}

// The length of the label separator at s[i] ("." or one of the three ideographic full stops
// that UTS #46 maps to it), or 0.
size_t label_separator(std::string_view s, size_t i) {
  if (s[i] == '.')
    return 1;
  const std::string_view rest = s.substr(i);
  for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
    if (rest.starts_with(dot))
      return dot.size();
  }
  return 0;
}

// Splits on "." only. The ideographic separators matter only for non-ASCII input, and that input
// takes the per-label route in domain_to_ascii anyway.
bool has_ace_label(std::string_view domain) {
  for (size_t start = 0;;) {
    const size_t dot = domain.find('.', start);
    if (starts_with_ace_prefix(domain.substr(start, dot - start)))
      return true;
    if (dot == std::string_view::npos)
      return false;
    start = dot + 1;
  }
}

// All-ASCII input with no "xn--" label is only lowercased. Any other input is converted label by
// label, with each separator written back as ".". For example "Bücher.Example" sends "Bücher" to
// libidn2 and lowercases "Example". Empty labels pass through unchanged.
const char* domain_to_ascii(std::string_view domain, std::string& out) {
  constexpr const char* kError = "invalid host";
  out.clear();
  if (is_ascii(domain) && !has_ace_label(domain)) {
    out.assign(domain);
    for (char& c : out)
      c = to_lower(c);
  } else {
    size_t start = 0;
    for (size_t i = 0;; ++i) {
      // The end of the input is treated as a separator of length 1, so the last label goes through
      // the same code as the others.
      const size_t sep = i < domain.size() ? label_separator(domain, i) : 1;
      if (sep == 0)
        continue;
      const std::string_view label = domain.substr(start, i - start);
      if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        for (char c : label)
          out += to_lower(c);
      } else if (!idna_label_to_ascii(label, domain, out)) {
        return kError;
      }
      if (i >= domain.size())
        break;
      out += '.';
      // Skips the remaining bytes of a multi-byte separator, so the next label starts right after
      // it.
      i += sep - 1;
      start = i + 1;
    }
  }
  // Checked on the converted result, so forbidden bytes produced by the conversion are caught too.
  if (out.empty() || has_byte_in(out, kForbiddenDomainSet))
    return kError;
  return nullptr;
}

// Parses a host into url.host and url.host_kind.
const char* parse_host(std::string_view input, bool opaque, Record& url) {
  if (!input.empty() && input[0] == '[') {
    // A lone "[" is rejected here, before its brackets are stripped.
    if (input.size() < 2 || input.back() != ']')
      return "invalid IPv6 address";
    url.host_kind = HostKind::kIpv6;
    return parse_ipv6(input.substr(1, input.size() - 2), url.host);
  }
  if (opaque) {
    if (has_byte_in(input, kForbiddenHostSet))
      return "invalid host";
    url.host.clear();
    encode(url.host, input, kC0ControlSet);
    // An opaque host keeps its text with C0 controls and non-ASCII bytes escaped; empty text makes
    // the host kEmpty.
    url.host_kind = url.host.empty() ? HostKind::kEmpty : HostKind::kOpaque;
    return nullptr;
  }
  std::string decoded;
  std::string_view domain = input;
  // Decoding happens only when a "%" is present. Decoded bytes that are not valid UTF-8 are
  // replaced rather than passed on to libidn2.
  if (input.find('%') != std::string_view::npos) {
    std::string bytes;
    append_percent_decoded(bytes, input);
    append_utf8_lossy(decoded, bytes);
    domain = decoded;
  }
  std::string ascii;
  if (const char* error = domain_to_ascii(domain, ascii))
    return error;
  if (ends_in_number(ascii)) {
    url.host_kind = HostKind::kIpv4;
    return parse_ipv4(ascii, url.host);
  }
  url.host_kind = HostKind::kDomain;
  url.host = std::move(ascii);
  return nullptr;
}

// ---- The parser

enum class State : uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

void set_scheme(Record& url, std::string_view scheme) {
  url.scheme.assign(scheme);
  url.special = is_special_scheme(scheme);
  url.file = scheme == "file";
}

// Drops the last segment, so "/a/b" becomes "/a" and "/a" becomes "". A file URL whose path is
// exactly a drive letter such as "/C:" keeps it.
void shorten_path(Record& url) {
  const std::string& path = url.path;
  if (url.file && path.size() == 3 && is_normalized_windows_drive_letter(first_segment(path)))
    return;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    url.path.resize(slash);
}

// An absent port on the base becomes -1, which the record reads as "write no port".
void copy_authority(Record& url, const Url& base) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  url.host_kind = base.host_kind();
  url.host.assign(base.hostname());
  url.port = base.port_number() ? *base.port_number() : -1;
}

void copy_query(Record& url, const Url& base) {
  const auto query = base.query();
  url.has_query = query.has_value();
  url.query.assign(query.value_or(std::string_view()));
}

// After the base's path and query were taken: "?" starts a query of its own and "#" a
// fragment. Says whether `c` was one of them.
bool continues_into_query_or_fragment(Record& url, int c, State& state) {
  if (c == '?') {
    url.has_query = true;
    url.query.clear();
    state = State::kQuery;
    return true;
  }
  if (c == '#') {
    url.has_fragment = true;
    state = State::kFragment;
    return true;
  }
  return false;
}

// Returns nullptr on success or a static error message. c is kEof once p reaches n. A state that
// steps p back at the end makes the next state see kEof too, so every state on the chain gets to
// finish. The loop ends once a state leaves p at or beyond n.
const char* run_parser(std::string_view in, const Url* base, Record& url) {
  State state = State::kSchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<ptrdiff_t>(in.size());
  // Looks at the byte after p, not at p itself.
  const auto remaining_starts_with = [&](ptrdiff_t p, char c) {
    return p + 1 < n && in[p + 1] == c;
  };

  ptrdiff_t p = 0;
  // Where the run of input that starts at p (a byte that is not a stop) ends.
  const auto take_run = [&](const ByteSet& stops) {
    return find_stop(in, static_cast<size_t>(p) + 1, stops);
  };
  for (;;) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // The byte goes to kNoScheme; with p at -1, the ++p starts it at 0.
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(url, buffer);
          buffer.clear();
          if (url.file) {
            state = State::kFile;
          } else if (url.special && base && base->scheme() == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // A non-special scheme not followed by "/" gets an opaque path, as in "mailto:x".
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = State::kNoScheme;
          // No ":" ended the scheme, so the whole input is read again from its start as a
          // scheme-less URL.
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (!base)
          return "missing scheme";
        // Only a fragment can be resolved against an opaque-path base; the base's path and query
        // are kept.
        if (base->has_opaque_path()) {
          if (c != '#')
            return "relative URL against a base with an opaque path";
          set_scheme(url, base->scheme());
          url.path.assign(base->pathname());
          url.opaque_path = true;
          copy_query(url, *base);
          url.has_fragment = true;
          state = State::kFragment;
        } else if (base->scheme() != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        set_scheme(url, base->scheme());
        if (c == '/' || (url.special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority(url, *base);
          url.path.assign(base->pathname());
          copy_query(url, *base);
          if (!continues_into_query_or_fragment(url, c, state) && c != kEof) {
            url.has_query = false;
            url.query.clear();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority(url, *base);
          state = State::kPath;
          --p;
        }
        break;

      // Special URLs written without slashes, such as "http:h", still go on to the authority.
      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/'))
          ++p;
        else
          --p;
        break;

      // Any mix of "/" and "\" before the authority is skipped.
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen)
            (password_token_seen ? url.password : url.username) += "%40";
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? url.password : url.username,
                        static_cast<unsigned char>(b), kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (at_sign_seen && buffer.empty())
            return "missing host";
          // Steps back to the start of the buffered text (what follows the last "@"), so the host
          // state reads it again.
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          const size_t end = take_run(url.special ? kSpecialAuthorityStops : kAuthorityStops);
          buffer.append(in.substr(p, end - p));
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kHost:
        // inside_brackets keeps the colons of an IPv6 literal from being taken as the port
        // separator.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty())
            return "missing host";
          // Non-special schemes get an opaque host, so there the host may be empty.
          if (const char* error = parse_host(buffer, !url.special, url))
            return error;
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          --p;
          if (url.special && buffer.empty())
            return "missing host";
          if (const char* error = parse_host(buffer, !url.special, url))
            return error;
          buffer.clear();
          state = State::kPathStart;
        } else if (c == '[' || c == ']') {
          inside_brackets = c == '[';
          buffer += static_cast<char>(c);
        } else {
          const size_t end = take_run(url.special ? kSpecialHostStops : kHostStops);
          buffer.append(in.substr(p, end - p));
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (!buffer.empty()) {
            int32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535)
                return "port out of range";
            }
            url.port = port == default_port(url.scheme) ? -1 : port;
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return "invalid port";
        }
        break;

      // Without a slash and with a file base, the base's host, path and query are taken, as in
      // kRelative. A drive-letter input starts a new path instead of shortening the base's path.
      case State::kFile:
        set_scheme(url, "file");
        url.host_kind = HostKind::kEmpty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme() == "file") {
          url.host_kind = base->host_kind();
          url.host.assign(base->hostname());
          url.path.assign(base->pathname());
          copy_query(url, *base);
          if (!continues_into_query_or_fragment(url, c, state) && c != kEof) {
            url.has_query = false;
            url.query.clear();
            if (!starts_with_windows_drive_letter(in.substr(p)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme() == "file") {
            url.host_kind = base->host_kind();
            url.host.assign(base->hostname());
            const std::string_view base_first = first_segment(base->pathname());
            if (!starts_with_windows_drive_letter(in.substr(p)) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path += '/';
              url.path += base_first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      // Collects the host byte by byte. "localhost" becomes an empty host.
      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host_kind = HostKind::kEmpty;
            url.host.clear();
            state = State::kPathStart;
          } else {
            if (const char* error = parse_host(buffer, false, url))
              return error;
            if (url.host == "localhost") {
              url.host_kind = HostKind::kEmpty;
              url.host.clear();
            }
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // Special URLs swallow one leading slash here, because kPath adds a "/" before every
      // segment. Non-special URLs with nothing left keep an empty path.
      case State::kPathStart:
        if (url.special) {
          state = State::kPath;
          if (c != '/' && c != '\\')
            --p;
        } else if (c == '?') {
          url.has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/')
            --p;
        }
        break;

      // At each segment end, ".." removes the last segment and "." is dropped. Either one adds a
      // trailing "/" unless a slash follows, so "/a/b/.." gives "/a/" and "/a/.." gives "/".
      case State::kPath:
        if (c == kEof || c == '/' || (url.special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash)
              url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash)
              url.path += '/';
          } else {
            // Only the first segment of a file URL is normalised, so "C|" becomes "C:".
            if (url.file && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.has_query = true;
            state = State::kQuery;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::kFragment;
          }
        } else {
          const size_t end = take_run(url.special ? kSpecialPathStops : kPathStops);
          encode(buffer, in.substr(p, end - p), kPathSet);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      // Spaces are stops here, so each one is handled alone and the byte after it can be checked.
      case State::kOpaquePath:
        if (c == '?') {
          url.has_query = true;
          state = State::kQuery;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::kFragment;
        } else if (c == ' ') {
          // Escaped before "?" or "#", so that the path cannot end in a space when the query or
          // fragment is removed (parsing again would trim it).
          if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#'))
            url.path += "%20";
          else
            url.path += ' ';
        } else if (c != kEof) {
          const size_t end = take_run(kOpaquePathStops);
          encode(url.path, in.substr(p, end - p), kC0ControlSet);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.has_fragment = true;
          state = State::kFragment;
        } else if (c != kEof) {
          const size_t end = take_run(kQueryStops);
          // Special schemes also escape "'".
          encode(url.query, in.substr(p, end - p), url.special ? kSpecialQuerySet : kQuerySet);
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // Nothing ends a fragment, so the rest of the input is encoded in one call.
          encode(url.fragment, in.substr(p), kFragmentSet);
          p = n - 1;
        }
        break;
    }
    if (p >= n)
      return nullptr;
    ++p;
  }
}

}  // namespace

// ---- Url

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // The input is trimmed and cleaned before the parser sees it. `storage` only has to outlive
  // run_parser, because the record copies what it keeps.
  std::string storage;
  const std::string_view in = prepare_input(input, true, storage);
  Record record;
  if (const char* error = run_parser(in, base, record))
    return unexpected(std::string(error));
  // The offsets are 32-bit.
  const size_t size = record.scheme.size() + record.username.size() + record.password.size() +
                      record.host.size() + record.path.size() + record.query.size() +
                      record.fragment.size() + 16;
  if (size >= kAbsent)
    return unexpected(std::string("URL too long"));
  return Url(record);
}

Url::Url(const detail::UrlRecord& r)
    : port_(r.port), host_kind_(r.host_kind), opaque_path_(r.opaque_path), special_(r.special) {
  // "@" is written only when there is a username or password, and ":" only before a non-empty
  // password.
  const bool credentials = !r.username.empty() || !r.password.empty();
  // With no host, a path starting with "//" would be read as an authority when parsed again, so
  // "/." is written before it. path_start_ comes after that prefix, so pathname() does not include
  // it.
  const bool dot_prefix = r.host_kind == HostKind::kNone && !r.opaque_path && r.path.size() > 1 &&
                          r.path[0] == '/' && r.path[1] == '/';
  // The constants cover ":" and "//", ":" and "@", ":" plus up to five port digits, "/.", "?" and
  // "#".
  href_.reserve(r.scheme.size() + 3 + r.username.size() + r.password.size() + 2 + r.host.size() +
                6 + 2 + r.path.size() + 1 + r.query.size() + 1 + r.fragment.size());
  const auto here = [this] { return static_cast<uint32_t>(href_.size()); };
  href_ += r.scheme;
  scheme_end_ = here();
  href_ += ':';
  if (r.host_kind != HostKind::kNone) {
    href_ += "//";
    href_ += r.username;
    username_end_ = here();
    if (credentials) {
      if (!r.password.empty()) {
        href_ += ':';
        href_ += r.password;
      }
      href_ += '@';
    }
    host_start_ = here();
    href_ += r.host;
    host_end_ = here();
    if (r.port >= 0) {
      char digits[8];
      href_ += ':';
      href_.append(digits, std::to_chars(digits, digits + sizeof digits, r.port).ptr);
    }
  } else {
    // With no authority, all three offsets sit right after ":", so username, password and hostname
    // come out empty.
    username_end_ = host_start_ = host_end_ = here();
    if (dot_prefix)
      href_ += "/.";
  }
  path_start_ = here();
  href_ += r.path;
  if (r.has_query) {
    query_start_ = here();
    href_ += '?';
    href_ += r.query;
  }
  if (r.has_fragment) {
    fragment_start_ = here();
    href_ += '#';
    href_ += r.fragment;
  }
}

std::string_view Url::username() const {
  if (!has_host())
    return {};
  // scheme_end_ + 3 skips ":" and "//".
  return view(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
  // The password exists only if a ":" follows the username. It ends just before the "@" at
  // host_start_ - 1.
  if (username_end_ == host_start_ || href_[username_end_] != ':')
    return {};
  return view(username_end_ + 1, host_start_ - 1);
}

std::string_view Url::host() const {
  // Includes ":port" when a port is written, since the port text runs up to path_start_.
  return view(host_start_, port_ >= 0 ? path_start_ : host_end_);
}

std::string_view Url::hostname() const {
  return view(host_start_, host_end_);
}

std::string_view Url::port() const {
  if (port_ < 0)
    return {};
  // Skips the ":" that follows the hostname.
  return view(host_end_ + 1, path_start_);
}

std::optional<uint16_t> Url::port_number() const {
  if (port_ < 0)
    return std::nullopt;
  return static_cast<uint16_t>(port_);
}

size_t Url::path_end() const {
  if (query_start_ != kAbsent)
    return query_start_;
  if (fragment_start_ != kAbsent)
    return fragment_start_;
  return href_.size();
}

std::string_view Url::pathname() const {
  return view(path_start_, path_end());
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == kAbsent)
    return std::nullopt;
  // The view leaves out the "?".
  return view(query_start_ + 1, fragment_start_ != kAbsent ? fragment_start_ : href_.size());
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == kAbsent)
    return std::nullopt;
  return view(fragment_start_ + 1, href_.size());
}

// Empty both when there is no query and when the query is empty, so "?" alone gives "".
std::string_view Url::search() const {
  const auto q = query();
  if (!q || q->empty())
    return {};
  return view(query_start_, query_start_ + 1 + q->size());
}

std::string_view Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty())
    return {};
  return view(fragment_start_, href_.size());
}

// A blob URL takes the origin of the URL in its path, but only for http and https. For other
// special schemes except file, the origin is scheme, hostname and port. A default port is absent
// from port_number(), so it is left out.
Origin Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
      return inner->origin();
    return {};
  }
  if (!special_ || s == "file")
    return {};
  Origin origin;
  origin.opaque = false;
  origin.scheme.assign(s);
  origin.host.assign(hostname());
  origin.port = port_number();
  return origin;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  // An absent query gives no pairs, the same as an empty one.
  return parse_form_urlencoded(query().value_or(std::string_view()));
}

// When `present` is false the range is removed without putting a mark in its place.
void Url::replace_tail(size_t begin, size_t end, char mark, std::string_view text, bool present) {
  std::string replacement;
  if (present) {
    replacement += mark;
    replacement += text;
  }
  href_.replace(begin, end - begin, replacement);
}

void Url::set_query(std::optional<std::string_view> query) {
  std::string encoded;
  if (query) {
    std::string storage;
    // Tabs and line breaks are removed and bad UTF-8 is replaced, but nothing is trimmed, because
    // trim is false.
    encode(encoded, prepare_input(*query, false, storage), special_ ? kSpecialQuerySet : kQuerySet);
  }
  const size_t begin = path_end();
  const size_t end = fragment_start_ != kAbsent ? fragment_start_ : href_.size();
  replace_tail(begin, end, '?', encoded, query.has_value());
  query_start_ = query ? static_cast<uint32_t>(begin) : kAbsent;
  // The fragment follows the new query directly, so only its offset moves.
  if (fragment_start_ != kAbsent)
    fragment_start_ = static_cast<uint32_t>(begin + (query ? 1 + encoded.size() : 0));
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  std::string encoded;
  if (fragment) {
    std::string storage;
    encode(encoded, prepare_input(*fragment, false, storage), kFragmentSet);
  }
  // The fragment always runs to the end of href_, so no other offset changes.
  const size_t begin = fragment_start_ != kAbsent ? fragment_start_ : href_.size();
  replace_tail(begin, href_.size(), '#', encoded, fragment.has_value());
  fragment_start_ = fragment ? static_cast<uint32_t>(begin) : kAbsent;
}

std::string Origin::serialize() const {
  // An opaque origin serialises as "null".
  if (opaque)
    return "null";
  std::string out = scheme;
  out += "://";
  out += host;
  if (port) {
    char digits[8];
    out += ':';
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *port).ptr);
  }
  return out;
}

// ---- application/x-www-form-urlencoded

namespace {

// "+" becomes a space before percent-decoding, so "%2B" still gives "+". Non-ASCII results go
// through a lossy UTF-8 conversion.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  append_percent_decoded(bytes, s, /*plus_is_space=*/true);
  if (is_ascii(bytes))
    return bytes;
  std::string text;
  append_utf8_lossy(text, bytes);
  return text;
}

// A space becomes "+", so kFormSet never sees it.
void append_form_urlencoded(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    if (c == ' ')
      out += '+';
    else
      encode_byte(out, static_cast<unsigned char>(c), kFormSet);
  }
}

}  // namespace

// Splits on "&" and skips empty sequences, so "a&&b" gives two pairs. The name ends at the first
// "=", and with no "=" the value is empty: "a=1&b" gives ("a","1") and ("b","").
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The loop condition uses <= so a last sequence with no "&" after it is read; setting start to
  // amp + 1 then passes the end.
  for (size_t start = 0; start <= input.size();) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos)
      amp = input.size();
    const std::string_view sequence = input.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty())
      continue;
    const size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first)
      out += '&';
    first = false;
    append_form_urlencoded(out, name);
    // "=" is written even for an empty value, so ("b","") becomes "b=".
    out += '=';
    append_form_urlencoded(out, value);
  }
  return out;
}

std::string form_urlencode_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_form_urlencoded(out, bytes);
  return out;
}

// Leaves "+" as it is and does no UTF-8 repair, so the result is raw bytes.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_percent_decoded(out, text);
  return out;
}

}  // namespace host
