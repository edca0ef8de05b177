/*
 * Reads JSON text as a stream of events, builds a value tree from those events, and writes a tree
 * back as compact JSON. Reader walks the text once without recursion, keeping the open arrays and
 * objects as a string of brackets, and calls JsonEvents for every scalar, key and bracket; a
 * handler returning false stops the read with the handler's message plus a line and column.
 * TreeBuilder is the handler parse_json uses: it appends each value into the innermost open
 * container and settles repeated object keys when the object closes. write_json walks a tree with
 * an explicit stack as well, so neither direction's depth is bound by the call stack.
 */
#include "host/base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/base/utf8.h"

namespace host {
namespace {

// --- Reading ---

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Encodes a code point as UTF-8; callers pass at most 0x10FFFF and never a lone surrogate. U+00E9
// takes the two-byte branch: 0xC0 | 0x03 and 0x80 | 0x29 give C3 A9.
void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One pass over a JSON text. The open arrays and objects live in `open_` ('[' or '{'), so that
// nesting costs a byte of heap per level and no stack.
class Reader {
 public:
  Reader(std::string_view text, JsonEvents& events, size_t max_depth)
      : text_(text), events_(events), max_depth_(max_depth) {}

  // Each pass reads one value; after a scalar or an empty container, the inner loop eats closing
  // brackets until a comma calls for the next value. For "[1,[2]]": '[' opens, 1 is read, ','
  // breaks out, '[' opens, 2 is read, then both ']' close and only whitespace may follow.
  Result<void> run() {
    for (;;) {
      const Step step = value();
      if (step == Step::Failed)
        return error();
      if (step == Step::Opened)
        continue;  // on to its first element or member value
      // Close what ends here; stop at a comma that opens the next value.
      for (;;) {
        if (open_.empty()) {
          skip_space();
          // The end passed is one past the offending byte, so the column names it: in "1 x" the x
          // is at index 2 and the fault reads column 3.
          if (pos_ != text_.size())
            return fault("trailing characters", pos_ + 1);
          return {};
        }
        skip_space();
        if (pos_ == text_.size())
          return fault(
              open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list",
              pos_);
        // Consumed before it is checked, so pos_ already stands one past it and the fault's column
        // names this byte.
        const char c = text_[pos_++];
        if (open_.back() == '[') {
          if (c == ',')
            break;
          if (c != ']')
            return fault("expected `,` or `]`", pos_);
          open_.pop_back();
          if (!events_.end_array())
            return stopped();
        } else {
          // After a comma in an object, the next key and its colon are read here, so value() sees
          // only the member's value.
          if (c == ',') {
            if (!member_key())
              return error();
            break;
          }
          if (c != '}')
            return fault("expected `,` or `}`", pos_);
          open_.pop_back();
          if (!events_.end_object())
            return stopped();
        }
      }
    }
  }

 private:
  enum class Step { Failed, Done, Opened };

  // Reads one value. An array or object that does not close at once is only opened, an object
  // up to the colon of its first member.
  Step value() {
    skip_space();
    if (pos_ == text_.size())
      return failed(set_fault("EOF while parsing a value", pos_));
    const char c = text_[pos_];
    switch (c) {
      case '{':
      case '[': {
        ++pos_;
        // The depth counts the containers already open, so with max_depth 2, "[[[" fails at its
        // third bracket.
        if (open_.size() >= max_depth_)
          return failed(
              set_fault("nesting deeper than " + std::to_string(max_depth_) + " levels", pos_));
        open_.push_back(c);
        // The start event fires before an empty container is recognised, so a handler sees a start
        // and an end for "[]" too.
        if (!(c == '{' ? events_.start_object() : events_.start_array()))
          return failed(set_stopped());
        skip_space();
        const char close = c == '{' ? '}' : ']';
        if (pos_ < text_.size() && text_[pos_] == close) {
          ++pos_;
          open_.pop_back();
          if (!(c == '{' ? events_.end_object() : events_.end_array()))
            return failed(set_stopped());
          return Step::Done;
        }
        if (c == '{' && !member_key())
          return Step::Failed;
        return Step::Opened;
      }
      case '"':
        ++pos_;
        // set_stopped returns false, so a refusing handler turns the step into Failed with the
        // handler's message already stored.
        return done(string_body() && (events_.string(scratch_) || set_stopped()));
      case 't':
        return done(literal("true") && (events_.boolean(true) || set_stopped()));
      case 'f':
        return done(literal("false") && (events_.boolean(false) || set_stopped()));
      case 'n':
        return done(literal("null") && (events_.null() || set_stopped()));
      default:
        if (c == '-' || is_digit(c))
          return done(number());
        return failed(set_fault("expected value", pos_ + 1));
    }
  }
  static Step done(bool ok) { return ok ? Step::Done : Step::Failed; }
  static Step failed(bool) { return Step::Failed; }

  // After "{" or ",": a key and its colon.
  bool member_key() {
    skip_space();
    if (pos_ == text_.size())
      return set_fault("EOF while parsing an object", pos_);
    if (text_[pos_] != '"')
      return set_fault("key must be a string", pos_ + 1);
    ++pos_;
    if (!string_body())
      return false;
    if (!events_.key(scratch_))
      return set_stopped();
    skip_space();
    if (pos_ == text_.size())
      return set_fault("EOF while parsing an object", pos_);
    if (text_[pos_] != ':')
      return set_fault("expected `:`", pos_ + 1);
    ++pos_;
    return true;
  }

  // pos_ moves past each byte before the comparison, so for "trux" the fault column names the x;
  // "tru" at the end of the text is an EOF fault.
  bool literal(std::string_view word) {
    for (char expected : word) {
      if (pos_ == text_.size())
        return set_fault("EOF while parsing a value", pos_);
      if (text_[pos_++] != expected)
        return set_fault("expected ident", pos_);
    }
    return true;
  }

  // Checks the JSON number grammar without converting: a lone 0 may not be followed by digits
  // ("01"), and a point or an exponent needs at least one digit after it ("1.", "1e+"). The
  // handler receives the exact slice of text.
  bool number() {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_]))
        ++pos_;
      return pos_ > from;
    };
    if (text_[pos_] == '-')
      ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && is_digit(text_[pos_]))
        return set_fault("invalid number", pos_ + 1);
    } else if (!digits()) {
      return set_fault("invalid number", pos_ + 1);
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits())
        return set_fault("EOF while parsing a value", pos_ + 1);
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
        ++pos_;
      if (!digits())
        return set_fault("EOF while parsing a value", pos_ + 1);
    }
    return events_.number(text_.substr(start, pos_ - start)) || set_stopped();
  }

  // After the opening quote: the decoded string into scratch_, up to its closing quote.
  bool string_body() {
    // Plain ASCII runs are copied in one append; the scan stops at a quote, a backslash, a control
    // byte or a non-ASCII byte. A non-ASCII sequence is copied as it is when utf8_sequence accepts
    // it, and is a fault when it returns 0.
    scratch_.clear();
    for (;;) {
      size_t run = pos_;
      while (run < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80)
          break;
        ++run;
      }
      scratch_.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ == text_.size())
        return set_fault("EOF while parsing a string", pos_);
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20)
        return set_fault("control character (\\u0000-\\u001F) found while parsing a string",
                         pos_ + 1);
      if (b >= 0x80) {
        size_t bad = 0;
        const size_t len = utf8_sequence(text_, pos_, bad);
        if (len == 0)
          return set_fault("invalid UTF-8 in a string", pos_ + 1);
        scratch_.append(text_.data() + pos_, len);
        pos_ += len;
        continue;
      }
      if (!escape())
        return false;
    }
  }

  // At a backslash inside a string.
  bool escape() {
    ++pos_;
    if (pos_ == text_.size())
      return set_fault("EOF while parsing a string", pos_);
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        scratch_ += c;
        return true;
      case 'b':
        scratch_ += '\b';
        return true;
      case 'f':
        scratch_ += '\f';
        return true;
      case 'n':
        scratch_ += '\n';
        return true;
      case 'r':
        scratch_ += '\r';
        return true;
      case 't':
        scratch_ += '\t';
        return true;
      case 'u':
        break;
      default:
        return set_fault("invalid escape", pos_);
    }
    uint32_t cp = 0;
    if (!hex4(cp))
      return false;
    // A trailing surrogate may only follow a leading one, which is read on the branch below.
    if (cp >= 0xDC00 && cp <= 0xDFFF)
      return set_fault("lone trailing surrogate in hex escape", pos_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u")
        return set_fault("lone leading surrogate in hex escape", pos_);
      pos_ += 2;
      uint32_t low = 0;
      if (!hex4(low))
        return false;
      if (low < 0xDC00 || low > 0xDFFF)
        return set_fault("lone leading surrogate in hex escape", pos_);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_code_point(scratch_, cp);
    return true;
  }

  bool hex4(uint32_t& out) {
    for (int i = 0; i < 4; ++i) {
      if (pos_ == text_.size())
        return set_fault("EOF while parsing a string", pos_);
      const int h = hex_value(text_[pos_++]);
      if (h < 0)
        return set_fault("invalid escape", pos_);
      out = out * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
      ++pos_;
  }

  // Line and column (from 1) of the byte before `end`, as "at line L column C".
  std::string position(size_t end) const {
    // Columns count bytes, so each byte of a multi-byte UTF-8 character adds one; an end of 0
    // gives column 0.
    size_t line = 1, column = 0;
    for (size_t i = 0; i < end && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool set_fault(std::string message, size_t end) {
    fault_ = std::move(message) + position(end);
    return false;
  }
  bool set_stopped() {
    fault_ = events_.message() + position(pos_);
    return false;
  }
  Result<void> fault(std::string message, size_t end) {
    set_fault(std::move(message), end);
    return error();
  }
  Result<void> stopped() {
    set_stopped();
    return error();
  }
  Result<void> error() { return unexpected(std::move(fault_)); }

  std::string_view text_;
  JsonEvents& events_;
  const size_t max_depth_;
  size_t pos_ = 0;
  std::string open_;
  std::string scratch_;  // the string or key being read
  std::string fault_;
};

// Builds the value. `open_` holds the arrays and objects being filled, innermost last; each
// points into its parent, which does not change while a child is open.
class TreeBuilder : public JsonEvents {
  // The object's members as the vector that holds them, in order.
  using Members = Json::object_t::Container;

 public:
  // Each event either puts a value into the innermost open container or opens or closes one; every
  // one returns true except an out-of-range number.
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number(std::string_view text) override {
    // json_number refuses only numbers too large for a double; ones too small come back as zero,
    // which is kept.
    std::optional<Json> n = json_number(text);
    if (!n)
      return fail("number out of range");
    return put(std::move(*n));
  }
  bool string(std::string& value) override { return put(Json(std::move(value))); }
  bool start_object() override { return open(Json::object()); }
  bool key(std::string& name) override {
    // Held until the member's value arrives in put, which moves it into the new member.
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    // Repeats are settled before the object is popped, while open_.back() still points at it.
    drop_repeated_members(open_.back()->get_ref<Json::object_t&>());
    return close();
  }
  bool start_array() override { return open(Json::array()); }
  bool end_array() override { return close(); }

  Json take() && { return std::move(root_); }

 private:
  // Returns where the value now lives, so open() can make a new container the innermost one.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // Appended without a search: repeated members are dropped once the object is complete.
    Members& members = parent.get_ref<Json::object_t&>();
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  // A repeated member keeps the place of its first occurrence and the value of its last, as
  // assigning each member in turn would, in O(n log n) whatever the keys.
  void drop_repeated_members(Members& members) {
    const size_t n = members.size();
    // Up to 8 members, the pairwise check (at most 28 comparisons) avoids the sort when no key
    // repeats.
    if (n < 2 || (n <= 8 && !repeats_any(members)))
      return;
    // For keys a, b, a with values 1, 2, 3, the stable sort gives order 0, 2, 1; the group of a
    // runs from 0 to 2, so member 0 takes the value 3 and member 2 is dropped, leaving a:3, b:2.
    order_.resize(n);
    for (size_t i = 0; i < n; ++i)
      order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return members[a].first < members[b].first; });
    auto same_key = [&](size_t i) {
      return members[order_[i]].first == members[order_[i - 1]].first;
    };
    size_t i = 1;
    // Any repeat shows as two neighbours in the sorted order; when there are none, the members
    // stay untouched.
    while (i < n && !same_key(i))
      ++i;
    if (i == n)
      return;
    std::vector<bool> dropped(n, false);
    for (size_t first = 0; first < n;) {
      size_t end = first + 1;
      while (end < n && same_key(end))
        ++end;
      if (end - first > 1) {
        // The stable sort keeps equal keys in their original order, so order_[first] is the first
        // occurrence and order_[end - 1] the last.
        members[order_[first]].second = std::move(members[order_[end - 1]].second);
        for (size_t k = first + 1; k < end; ++k)
          dropped[order_[k]] = true;
      }
      first = end;
    }
    // The kept members are rebuilt in their original order and swapped in, with keys copied and
    // values moved.
    Members kept;
    kept.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      if (!dropped[k])
        kept.emplace_back(members[k].first, std::move(members[k].second));
    }
    members.swap(kept);
  }
  // Whether two members have the same key, by comparing every pair: for small objects.
  static bool repeats_any(const Members& members) {
    for (size_t i = 1; i < members.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first)
          return true;
      }
    }
    return false;
  }
  bool open(Json empty) {
    // The empty container is first placed in its parent (or as the root), then the pointer to
    // where it landed becomes the innermost open one.
    open_.push_back(put(std::move(empty)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::vector<size_t> order_;  // scratch of drop_repeated_members
};

// --- Writing ---

void write_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t bad = 0;
      const size_t len = utf8_sequence(s, i, bad);
      // Invalid UTF-8 is written as U+FFFD (EF BF BD), skipping the byte count utf8_sequence gives
      // in `bad`; a valid sequence is copied unescaped.
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        i += bad;
      } else {
        out.append(s, i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += static_cast<char>(b);
        }
    }
  }
  out += '"';
}

// A double as JavaScript's Number-to-String writes it (the shortest digits that read back;
// decimal notation for 1e-7 <= |x| < 1e21, exponent notation otherwise), with ".0" on whole
// values in decimal notation and null for non-finite values.
void write_double(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // The sign is written first and x made positive, so -0.0 comes out as "-0.0".
  if (std::signbit(x)) {
    out += '-';
    x = -x;
  }
  if (x == 0) {
    out += "0.0";
    return;
  }
  // "d.ddde±x": the shortest digits and the exponent of the first one.
  char buf[32];
  // to_chars without a precision gives the shortest digits that read back; 123.0 gives "1.23e+02",
  // so digits is "123" and exponent 2.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  (void)ec;  // 32 bytes hold every double
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.')
      digits += c;
  }
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e + 1);
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // x = 0.digits × 10^n
  // Worked through: 123 has k 3 and n 3, so "123.0"; 1.5 has k 2 and n 1, so "1.5"; 0.001 has n
  // -2, so "0.001"; 1e-7 has n -6 and 1e21 has n 22, both taking exponent form as "1e-7" and
  // "1e+21".
  if (n >= k && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (n > 0 && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (n > -6 && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
}

void write_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      write_double(out, v.get<double>());
      break;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    default:
      // Binary values and discarded ones have no JSON form.
      out += "null";
      break;
  }
}

}  // namespace

Result<void> read_json(std::string_view text, JsonEvents& events, size_t max_depth) {
  return Reader(text, events, max_depth).run();
}

// A syntax fault or a refusal by the builder returns only the message, never a partial tree.
Result<Json> parse_json(std::string_view text) {
  TreeBuilder builder;
  if (auto read = read_json(text, builder, kJsonMaxDepth); !read)
    return unexpected(std::move(read).error());
  return std::move(builder).take();
}

// Expects a number as Reader accepts it, so text is never empty. Text with no point or exponent is
// tried as uint64 when non-negative and int64 when negative; "18446744073709551616" overflows
// uint64 and so is read as a double.
std::optional<Json> json_number(std::string_view text) {
  const bool integer = text.find_first_of(".eE") == std::string_view::npos;
  if (integer) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (text[0] != '-') {
      uint64_t u = 0;
      if (auto [p, ec] = std::from_chars(first, last, u); ec == std::errc() && p == last)
        return Json(u);
    } else {
      int64_t i = 0;
      if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last)
        return Json(i);
    }
  }
  double d = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc())
    return Json(d);
  // from_chars reports result_out_of_range both for overflow and for underflow.
  if (ec != std::errc::result_out_of_range)
    return std::nullopt;
  // Out of range: too large, or too small to be anything but zero. The decimal exponent of the
  // first significant digit tells which.
  const size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long magnitude = 0;
  if (e != std::string_view::npos) {
    std::string_view exp_text = text.substr(e + 1);
    bool negative = false;
    if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
      negative = exp_text[0] == '-';
      exp_text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : exp_text) {
      value = value * 10 + (c - '0');
      if (value > 1'000'000'000)
        break;  // far beyond any double either way
    }
    magnitude = negative ? -value : value;
  }
  const size_t point = mantissa.find('.');
  const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
  const size_t first = mantissa.find_first_of("123456789");
  // A mantissa of only zeros is zero whatever its exponent.
  if (first == std::string_view::npos)
    return Json(0.0);
  // magnitude becomes n in 0.d × 10^n for the first significant digit: "12e400" gives 400 + 2 =
  // 402 and is refused; "0.00012e-400" gives -400 - 3 = -403 and is read as zero.
  magnitude += first < int_end ? static_cast<long long>(int_end - first)
                               : -static_cast<long long>(first - int_end - 1);
  if (magnitude > 0)
    return std::nullopt;
  return Json(text[0] == '-' ? -0.0 : 0.0);
}

std::string write_json(const Json& value) {
  std::string out;
  // Each open array or object with the index of its next element.
  struct Frame {
    const Json* node;
    size_t next;
  };
  std::vector<Frame> open;
  const Json* v = &value;
  // Each pass writes one value, an opening bracket or a scalar, then closes finished containers
  // and descends into the next child, writing a comma before all but the first; no whitespace is
  // written.
  for (;;) {
    if (v->is_array() || v->is_object()) {
      out += v->is_array() ? '[' : '{';
      open.push_back({v, 0});
    } else {
      write_scalar(out, *v);
    }
    v = nullptr;
    while (!open.empty()) {
      Frame& top = open.back();
      const size_t size = top.node->size();
      if (top.next == size) {
        out += top.node->is_array() ? ']' : '}';
        open.pop_back();
        continue;
      }
      if (top.next > 0)
        out += ',';
      const size_t i = top.next++;
      if (top.node->is_array()) {
        v = &(*top.node)[i];
      } else {
        const auto& member =
            *(top.node->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
        write_string(out, member.first);
        out += ':';
        v = &member.second;
      }
      break;
    }
    // v stays null only once the last open container has closed, so the whole value is written.
    if (!v)
      return out;
  }
}

}  // namespace host
