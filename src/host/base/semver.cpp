/*
 * Parses, prints and orders semantic versions. parse_semver first cuts the build metadata at the
 * first '+', then the pre-release at the first '-' of what remains. It checks each dotted
 * identifier list with check_identifiers, then requires exactly three core numbers, each read by
 * parse_number. compare_precedence compares the three numbers, then the pre-release identifiers
 * one by one, and never looks at the build metadata.
 */
#include "host/base/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace host {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// `what` only names the field in error messages. Empty text, non-digits and "01" are rejected; a
// value above the uint64_t maximum, such as "18446744073709551616", makes from_chars fail with an
// out-of-range error.
Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!all_digits(s))
    return unexpected("invalid " + std::string(what) + " number");
  if (s.size() > 1 && s[0] == '0')
    return unexpected(std::string(what) + " number has a leading zero");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size())
    return unexpected(std::string(what) + " number is too large");
  return n;
}

// Empty text yields one empty part, and adjacent dots yield empty parts ("a..b" gives "a", "",
// "b"), which callers reject. When no dot is left, dot - start is huge and substr stops at the
// end.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

// The leading-zero rule covers only all-digit identifiers, so a pre-release accepts "0a" but not
// "01", and build metadata accepts "007".
Result<void> check_identifiers(std::string_view s,
                               bool numeric_no_leading_zero,
                               std::string_view what) {
  for (std::string_view id : split_dots(s)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char))
      return unexpected("invalid " + std::string(what) + " identifier");
    if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0')
      return unexpected(std::string(what) + " identifier has a leading zero");
  }
  return {};
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // '+' is split off first because build metadata may itself contain '-': "1.0.0+a-b" keeps "a-b"
  // as the build. The first '-' then ends the core, so "1.0.0-0a.-x" gets the pre-release "0a.-x".
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    if (auto ok = check_identifiers(build, false, "build metadata"); !ok)
      return unexpected(std::move(ok).error());
    v.build = std::string(build);
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    if (auto ok = check_identifiers(pre, true, "pre-release"); !ok)
      return unexpected(std::move(ok).error());
    v.pre = std::string(pre);
    core = core.substr(0, dash);
  }
  std::vector<std::string_view> numbers = split_dots(core);
  if (numbers.size() != 3)
    return unexpected(std::string("expected major.minor.patch"));
  // The names and the field pointers line up by index, so an error names the field that failed.
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = parse_number(numbers[i], kNames[i]);
    if (!n)
      return unexpected(std::move(n).error());
    *fields[i] = *n;
  }
  return v;
}

// Absent parts are left out, so printing a parsed version gives back its text.
std::string to_string(const SemVer& v) {
  std::string s =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty())
    s += "-" + v.pre;
  if (!v.build.empty())
    s += "+" + v.build;
  return s;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  // Compares without subtracting, which could overflow for uint64_t values.
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major))
    return c;
  if (int c = cmp(a.minor, b.minor))
    return c;
  if (int c = cmp(a.patch, b.patch))
    return c;
  // A version without pre-release ranks above one with it.
  if (a.pre.empty() || b.pre.empty())
    return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // For "beta.2" against "beta.11", "beta" ties, then the one-digit number is shorter and ranks
  // lower, so the result is -1.
  std::vector<std::string_view> pa = split_dots(a.pre), pb = split_dots(b.pre);
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      // No leading zeros, so a longer number is larger.
      if (pa[i].size() != pb[i].size())
        return pa[i].size() < pb[i].size() ? -1 : 1;
      // With equal lengths, comparing the digits as text gives the numeric order.
      if (int c = pa[i].compare(pb[i]))
        return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = pa[i].compare(pb[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers tie, the longer list ranks higher: "alpha" < "alpha.1".
  return cmp(pa.size(), pb.size());
}

}  // namespace host
