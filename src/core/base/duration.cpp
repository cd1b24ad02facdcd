/*
 * Turns text such as "1m30s" into a signed nanosecond count and back. Parsing takes off the sign,
 * then eats number and unit pairs from the front of a view, summing them unsigned and applying the
 * sign last. The digit helpers shorten the view they are given, so the parser learns whether
 * digits were present by comparing lengths. Formatting works from the smallest unit up and puts
 * each larger one in front.
 */
#include "core/base/duration.h"

#include <cstdint>

#include "core/base/text.h"

namespace velto {

namespace {

constexpr std::uint64_t kNs = 1, kUs = 1000, kMs = 1000 * kUs, kS = 1000 * kMs, kM = 60 * kS, kH = 60 * kM;

Error invalid(std::string_view orig) { return Errorf("time: invalid duration {}", Quote(orig)); }

// leadingInt consumes digits; false on overflow past 1<<63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  std::size_t i = 0;
  x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Testing before the multiplication keeps x * 10 from wrapping; the second test catches the
    // last digit crossing the bound.
    if (x > (std::uint64_t(1) << 63) / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > (std::uint64_t(1) << 63)) return false;
  }
  s.remove_prefix(i);
  return true;
}

// leadingFraction consumes digits as a fraction, scale is the power of ten.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  std::size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Digits past the precision of x are still consumed, so that the unit comes next, but x and
    // scale both stay put and keep their ratio.
    if (overflow) continue;
    if (x > (std::uint64_t(1) << 63) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > (std::uint64_t(1) << 63)) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero is the one number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return Fail(invalid(orig));
  while (!s.empty()) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Fail(invalid(orig));
    std::size_t pl = s.size();
    if (!leadingInt(s, v)) return Fail(invalid(orig));
    bool pre = pl != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t pl2 = s.size();
      leadingFraction(s, f, scale);
      post = pl2 != s.size();
    }
    // Digits may be missing on one side of the point, as in ".5s" or "5.s", but not on both.
    if (!pre && !post) return Fail(invalid(orig));
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return Fail(Errorf("time: missing unit in duration {}", Quote(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit;
    if (u == "ns") unit = kNs;
    else if (u == "us" || u == "\u00b5s" || u == "\u03bcs") unit = kUs;
    else if (u == "ms") unit = kMs;
    else if (u == "s") unit = kS;
    else if (u == "m") unit = kM;
    else if (u == "h") unit = kH;
    else return Fail(Errorf("time: unknown unit {} in duration {}", Quote(u), Quote(orig)));
    // Dividing the bound by the unit checks the product without computing it.
    if (v > (std::uint64_t(1) << 63) / unit) return Fail(invalid(orig));
    v *= unit;
    if (f > 0) {
      // For "1.5h", f is 5 and scale is 10, so this adds 5 * 360000000000 ns, which is 30 minutes.
      // The cast drops anything below a nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > (std::uint64_t(1) << 63)) return Fail(invalid(orig));
    }
    d += v;
    if (d > (std::uint64_t(1) << 63)) return Fail(invalid(orig));
  }
  if (neg) return Duration(-static_cast<std::int64_t>(d));
  // The bound used while summing is one more than the largest positive count, so it is refused
  // here.
  if (d > (std::uint64_t(1) << 63) - 1) return Fail(invalid(orig));
  return Duration(static_cast<std::int64_t>(d));
}

namespace {

// fmtFrac writes the fraction of v/10^prec, dropping trailing zeros.
std::string fmtFrac(std::uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come out lowest first, so zeros are skipped until a nonzero one appears: 1500 with
    // prec 3 returns ".5" and leaves v at 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

std::string FormatDuration(Duration dur) {
  std::int64_t d = dur.count();
  if (d == 0) return "0s";
  bool neg = d < 0;
  // Adding 1 before negating keeps the smallest int64 value in range, as its magnitude does not
  // fit a signed count.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(d + 1)) + 1 : static_cast<std::uint64_t>(d);
  std::string out;
  if (u < kS) {
    std::string unit;
    int prec;
    if (u < kUs) {
      out = std::to_string(u) + "ns";
      return neg ? "-" + out : out;
    } else if (u < kMs) {
      prec = 3, unit = "\u00b5s";
    } else {
      prec = 6, unit = "ms";
    }
    std::string frac = fmtFrac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = fmtFrac(u, 9);
    std::uint64_t secs = u % 60;
    u /= 60;
    out = std::to_string(secs) + frac + "s";
    // Larger units appear only when reached, but lower ones are then kept even at zero, so 60 s
    // prints as "1m0s".
    if (u > 0) {
      std::uint64_t mins = u % 60;
      u /= 60;
      out = std::to_string(mins) + "m" + out;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace velto
