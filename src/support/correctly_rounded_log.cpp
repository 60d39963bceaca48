// Correctly rounded natural logarithm by Ziv's method: a fast double-double evaluation with
// a proven error bound, and an exact integer evaluation when that bound cannot decide the
// rounding.
//
// Fast path. x = 2^e * m with m in [1, 2); interval i of m (LOG_TABLE) gives r ~ 1/m with
// z = m*r - 1 exact and |z| <= 2^-7, and ln(x) = k*ln2 + T + ln(1 + z), where k = e (or e + 1
// for shifted intervals) and T = -ln(r) (or -ln(2r)) is tabulated to 106 bits.
// ln(1 + z) = z + z^2 * H(z), H = sum_{j>=2} (-1)^(j+1) z^(j-2) / j, cut after degree 13.
// Error, relative to the result:
//   - cut series: |z|^13 / 14 < 2^-94.8 of |z| <= 1.005 |ln(1 + z)|;
//   - degrees 8..13 in double: under 2^-50 of their sum (rounded coefficients, six steps),
//     which is below |z|^7 / 8 < 2^-52 of |z|, so under 2^-102;
//   - each double-double operation (two_sum/two_prod based, below) errs by under 2^-102 of
//     its result; the Horner steps of H never cancel (|z * h| < 2^-8 <= |c_j| / 36), so
//     H, z^2 * H and z + z^2 * H carry under 16 such errors: 2^-98; the table, ln2 and
//     1/j constants carry under 2^-104;
//   - the final sum k*ln2 + T + ln(1 + z): |result| >= (|k| - 1/2) ln2 when k != 0, and
//     >= 2^-8 when k = 0 and T != 0 (x stays 1/256 away from 1), so no part exceeds
//     3 |result| and the errors grow at most threefold.
// In all, under 2^-92 of |result|; the rounding test allows 2^-79 of |result|.
//
// Fallback. ln(m) = 2 atanh((m - 1) / (m + 1)) and ln2 = 2 atanh(1/3), summed in unsigned
// fixed point of 192, 448 or 960 fraction bits where every step truncates, so the true value
// lies within a counted number of last-place units above the sum. ln(x) of a double x != 1
// is transcendental, never a midpoint between doubles, so a fine enough precision decides
// its rounding; the hardest doubles need far fewer bits than the last step has.
#include "support/correctly_rounded_log.h"

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "support/correctly_rounded_log_table.h"

namespace ixo {
namespace {

static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0,
              "double-double arithmetic needs IEEE doubles evaluated in double precision");

using log_detail::LN2_HI;
using log_detail::LN2_LO;
using log_detail::LOG_TABLE;
using log_detail::LOG_TABLE_BITS;
using log_detail::SHIFTED_FROM;

// x = mantissa * 2^(exponent - 52) with mantissa in [2^52, 2^53); x positive and finite.
struct Decomposed {
  int exponent;
  uint64_t mantissa;
};

Decomposed decompose(double x) {
  const auto bits = std::bit_cast<uint64_t>(x);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const auto biased = static_cast<int>(bits >> 52);
  if (biased != 0) return {biased - 1023, fraction | (uint64_t{1} << 52)};
  const int shift = std::countl_zero(fraction) - 11;  // subnormal: bring the top bit to bit 52
  return {-1022 - shift, fraction << shift};
}

// ---- Fast path: double-double arithmetic (value = hi + lo, |lo| <= ulp(hi) / 2).

struct DoubleDouble {
  double hi;
  double lo;
};

constexpr DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double b_part = s - a;
  return {s, (a - (s - b_part)) + (b - b_part)};
}

// Requires |a| >= |b| or a == 0.
constexpr DoubleDouble fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Dekker's exact product; no fused multiply-add is needed (nor allowed to be formed).
constexpr DoubleDouble two_prod(double a, double b) {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  const double a_scaled = splitter * a;
  const double a_hi = a_scaled - (a_scaled - a);
  const double a_lo = a - a_hi;
  const double b_scaled = splitter * b;
  const double b_hi = b_scaled - (b_scaled - b);
  const double b_lo = b - b_hi;
  const double p = a * b;
  return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}

constexpr DoubleDouble add(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble s = two_sum(a.hi, b.hi);
  const DoubleDouble t = two_sum(a.lo, b.lo);
  DoubleDouble r = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(r.hi, r.lo + t.lo);
}

constexpr DoubleDouble multiply(DoubleDouble a, double b) {
  const DoubleDouble p = two_prod(a.hi, b);
  return fast_two_sum(p.hi, p.lo + a.lo * b);
}

// (-1)^(j+1) / j to about 106 bits: the nearest double and the rounded remainder
// (1 - j * hi) / j, where 1 - j * hi is exact from the exact product.
constexpr DoubleDouble series_coefficient(int j) {
  const double hi = 1.0 / j;
  const DoubleDouble product = two_prod(j, hi);
  const double lo = ((1.0 - product.hi) - product.lo) / j;
  return j % 2 == 0 ? DoubleDouble{-hi, -lo} : DoubleDouble{hi, lo};
}

constexpr int SERIES_DEGREE = 13;
constexpr int FIRST_DOUBLE_DEGREE = 8;  // degrees from here on are summed in plain double

constexpr auto SERIES = [] {
  std::array<DoubleDouble, SERIES_DEGREE + 1> coefficients{};
  for (int j = 1; j <= SERIES_DEGREE; ++j) coefficients[static_cast<std::size_t>(j)] = series_coefficient(j);
  return coefficients;
}();

// ln(1 + z) for |z| <= 2^-7.
DoubleDouble log1p_small(double z) {
  double tail = SERIES[SERIES_DEGREE].hi;
  for (int j = SERIES_DEGREE - 1; j >= FIRST_DOUBLE_DEGREE; --j) tail = SERIES[static_cast<std::size_t>(j)].hi + z * tail;
  DoubleDouble h{tail, 0.0};
  for (int j = FIRST_DOUBLE_DEGREE - 1; j >= 2; --j) h = add(SERIES[static_cast<std::size_t>(j)], multiply(h, z));
  return add(DoubleDouble{z, 0.0}, multiply(multiply(h, z), z));
}

std::optional<double> fast_log(Decomposed d) {
  const auto index = static_cast<int>((d.mantissa >> (52 - LOG_TABLE_BITS)) & ((1u << LOG_TABLE_BITS) - 1));
  const auto& entry = LOG_TABLE[static_cast<std::size_t>(index)];
  const int k = d.exponent + (index >= SHIFTED_FROM ? 1 : 0);
  // m * r - 1 = (mantissa * r_numerator - 2^60) / 2^60, at most 2^53 in magnitude: exact.
  const auto scaled_z = static_cast<int64_t>(d.mantissa * static_cast<uint64_t>(entry.r_numerator)) - (int64_t{1} << 60);
  const double z = static_cast<double>(scaled_z) * 0x1p-60;
  const DoubleDouble exponent_part = multiply(DoubleDouble{LN2_HI, LN2_LO}, static_cast<double>(k));
  const DoubleDouble y = add(add(exponent_part, DoubleDouble{entry.ln_hi, entry.ln_lo}), log1p_small(z));
  // The true value lies within 2^-92 |y| of y; both ends of the wider interval must round alike.
  const double allowance = std::abs(y.hi) * 0x1p-79;
  const double low = y.hi + (y.lo - allowance);
  const double high = y.hi + (y.lo + allowance);
  if (low == high) return low;
  return std::nullopt;
}

// ---- Fallback: unsigned fixed point, little-endian 64-bit limbs, the top limb the integer part.

__extension__ typedef unsigned __int128 uint128;

template <int Limbs>
struct Fixed {
  static constexpr int FRACTION_BITS = 64 * (Limbs - 1);
  std::array<uint64_t, Limbs> limb{};

  static Fixed integer(uint64_t value) {
    Fixed f;
    f.limb[Limbs - 1] = value;
    return f;
  }
  bool is_zero() const {
    for (const uint64_t w : limb) {
      if (w != 0) return false;
    }
    return true;
  }
  void add(const Fixed& other) {
    uint64_t carry = 0;
    for (int j = 0; j < Limbs; ++j) {
      const uint128 sum = uint128{limb[j]} + other.limb[j] + carry;
      limb[j] = static_cast<uint64_t>(sum);
      carry = static_cast<uint64_t>(sum >> 64);
    }
  }
  // Requires *this >= other.
  void subtract(const Fixed& other) {
    uint64_t borrow = 0;
    for (int j = 0; j < Limbs; ++j) {
      const uint128 difference = uint128{limb[j]} - other.limb[j] - borrow;
      limb[j] = static_cast<uint64_t>(difference);
      borrow = static_cast<uint64_t>(difference >> 64) != 0 ? 1 : 0;
    }
  }
  // Exact while the product fits the integer limb.
  void multiply(uint64_t factor) {
    uint64_t carry = 0;
    for (int j = 0; j < Limbs; ++j) {
      const uint128 product = uint128{limb[j]} * factor + carry;
      limb[j] = static_cast<uint64_t>(product);
      carry = static_cast<uint64_t>(product >> 64);
    }
  }
  // Truncates: lowers the value by less than one last-place unit.
  void divide(uint64_t divisor) {
    uint128 remainder = 0;
    for (int j = Limbs - 1; j >= 0; --j) {
      const uint128 current = (remainder << 64) | limb[j];
      limb[j] = static_cast<uint64_t>(current / divisor);
      remainder = current % divisor;
    }
  }
  bool bit(int position) const { return ((limb[position / 64] >> (position % 64)) & 1) != 0; }
  bool any_bit_below(int position) const {
    for (int j = 0; j < position / 64; ++j) {
      if (limb[j] != 0) return true;
    }
    return position % 64 != 0 && (limb[position / 64] & ((uint64_t{1} << (position % 64)) - 1)) != 0;
  }
  // The 53 bits from `position` up.
  uint64_t bits_from(int position) const {
    const int word = position / 64;
    const int offset = position % 64;
    uint64_t bits = limb[word] >> offset;
    if (offset != 0 && word + 1 < Limbs) bits |= limb[word + 1] << (64 - offset);
    return bits & ((uint64_t{1} << 53) - 1);
  }
  // The nearest double, ties to even.
  double nearest_double() const {
    int top = -1;
    for (int j = Limbs - 1; j >= 0 && top < 0; --j) {
      if (limb[j] != 0) top = 64 * j + 63 - std::countl_zero(limb[j]);
    }
    if (top < 0) return 0.0;
    if (top <= 52) return std::ldexp(static_cast<double>(limb[0]), -FRACTION_BITS);
    const int shift = top - 52;
    uint64_t mantissa = bits_from(shift);
    if (bit(shift - 1) && (any_bit_below(shift - 1) || (mantissa & 1) != 0)) ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), shift - FRACTION_BITS);
  }
};

// A lower bound of a value and how many last-place units the value may exceed it by.
template <int Limbs>
struct Bounded {
  Fixed<Limbs> value;
  uint64_t error_units;
};

// 2 atanh(p / q) = sum of 2 (p/q)^(2j+1) / (2j+1), for 0 <= p < q < 2^55. Each power is the
// previous one times p/q twice, which keeps its truncation error under 4 units; each term
// adds under 5 units; the sum stops at the first power that truncates to 0, whose true value
// is under 5 units, so the omitted tail is under 6. Doubling: 10 * terms + 12 units.
template <int Limbs>
Bounded<Limbs> twice_atanh(uint64_t p, uint64_t q) {
  Fixed<Limbs> power = Fixed<Limbs>::integer(p);
  power.divide(q);
  Fixed<Limbs> sum;
  uint64_t terms = 0;
  for (uint64_t odd = 1; !power.is_zero(); odd += 2, ++terms) {
    Fixed<Limbs> term = power;
    term.divide(odd);
    sum.add(term);
    power.multiply(p);
    power.divide(q);
    power.multiply(p);
    power.divide(q);
  }
  sum.add(sum);
  return {sum, 10 * terms + 12};
}

// |ln(x)| to within the error bound, as a double when both ends of the bound round alike.
template <int Limbs>
std::optional<double> series_log(Decomposed d, bool last_attempt) {
  const bool shifted = (d.mantissa >> (52 - LOG_TABLE_BITS)) - (uint64_t{1} << LOG_TABLE_BITS) >= SHIFTED_FROM;
  const int k = d.exponent + (shifted ? 1 : 0);
  // ln(x) = k ln2 + ln(m') with m' = mantissa / 2^52 in [1, sqrt 2) or mantissa / 2^53 in
  // [sqrt 2 / 2, 1); |ln(m')| < ln2 / 2.
  const uint64_t unit = uint64_t{1} << (shifted ? 53 : 52);
  const bool mantissa_part_negative = shifted;
  const Bounded<Limbs> mantissa_part = shifted ? twice_atanh<Limbs>(unit - d.mantissa, unit + d.mantissa)
                                               : twice_atanh<Limbs>(d.mantissa - unit, d.mantissa + unit);
  Fixed<Limbs> magnitude = mantissa_part.value;
  uint64_t error = mantissa_part.error_units;
  bool negative = mantissa_part_negative;
  if (k != 0) {
    Bounded<Limbs> exponent_part = twice_atanh<Limbs>(1, 3);
    const auto steps = static_cast<uint64_t>(std::abs(k));
    exponent_part.value.multiply(steps);
    error += exponent_part.error_units * steps;
    negative = k < 0;
    // The exponent part outweighs the mantissa part, so it sets the sign.
    magnitude = exponent_part.value;
    if (mantissa_part_negative == negative) {
      magnitude.add(mantissa_part.value);
    } else {
      magnitude.subtract(mantissa_part.value);
    }
  }
  Fixed<Limbs> low = magnitude;
  low.subtract(Fixed<Limbs>{{error}});
  Fixed<Limbs> high = magnitude;
  high.add(Fixed<Limbs>{{error}});
  double result = low.nearest_double();
  if (result != high.nearest_double()) {
    if (!last_attempt) return std::nullopt;
    result = magnitude.nearest_double();
  }
  return negative ? -result : result;
}

double exact_log(Decomposed d) {
  if (const auto r = series_log<4>(d, false)) return *r;
  if (const auto r = series_log<8>(d, false)) return *r;
  return *series_log<16>(d, true);
}

// The values that need no evaluation: 0, 1, negative, infinite and NaN arguments.
std::optional<double> special_log(double x) {
  if (std::isnan(x)) return x;
  if (x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (std::isinf(x)) return x;
  if (x == 1) return 0.0;
  return std::nullopt;
}

}  // namespace

double correctly_rounded_log(double x) {
  if (const auto special = special_log(x)) return *special;
  const Decomposed d = decompose(x);
  if (const auto fast = fast_log(d)) return *fast;
  return exact_log(d);
}

double correctly_rounded_log_by_series(double x) {
  if (const auto special = special_log(x)) return *special;
  return exact_log(decompose(x));
}

}  // namespace ixo
