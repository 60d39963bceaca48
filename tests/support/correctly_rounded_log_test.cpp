// Tests of the correctly rounded logarithm against GNU MPFR: its table, every argument the
// delta filter can pass, random doubles, the integer series alone, and the special values.
#include "support/correctly_rounded_log.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/correctly_rounded_log_table.h"

namespace ixo {
namespace {

// ln at 200 bits, then rounded to the nearest double. The two roundings agree with one
// rounding of the exact value: ln of a double never lies within 2^-200 of a midpoint.
class ReferenceLog {
 public:
  ReferenceLog() { mpfr_init2(value_, 200); }
  // MPFR keeps per-thread caches (of ln2 and others); they go with the reference.
  ~ReferenceLog() {
    mpfr_clear(value_);
    mpfr_free_cache();
  }
  ReferenceLog(const ReferenceLog&) = delete;
  ReferenceLog& operator=(const ReferenceLog&) = delete;

  double operator()(double x) {
    mpfr_set_d(value_, x, MPFR_RNDN);
    mpfr_log(value_, value_, MPFR_RNDN);
    return mpfr_get_d(value_, MPFR_RNDN);
  }
  // ln(numerator / denominator) - hi, rounded to the nearest double (hi is the rounded ln).
  std::pair<double, double> split_log_of_ratio(long numerator, long denominator) {
    mpfr_set_si(value_, numerator, MPFR_RNDN);
    mpfr_div_si(value_, value_, denominator, MPFR_RNDN);
    mpfr_log(value_, value_, MPFR_RNDN);
    const double hi = mpfr_get_d(value_, MPFR_RNDN);
    mpfr_sub_d(value_, value_, hi, MPFR_RNDN);
    return {hi, mpfr_get_d(value_, MPFR_RNDN)};
  }

 private:
  mpfr_t value_;
};

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

TEST(CorrectlyRoundedLog, TableReducesEveryIntervalAndHoldsItsLogarithms) {
  using namespace log_detail;
  ReferenceLog reference;
  for (int i = 0; i < 128; ++i) {
    SCOPED_TRACE("interval " + std::to_string(i));
    const LogTableEntry& entry = LOG_TABLE[static_cast<std::size_t>(i)];
    // z = m * r - 1 is linear in m, so its ends bound it: |(128 + i) * r_numerator - 32768| <= 256
    // means |z| <= 2^-7 at m = (128 + i) / 128.
    for (const int end : {128 + i, 129 + i}) EXPECT_LE(std::abs(end * entry.r_numerator - 32768), 256) << end;
    const auto [hi, lo] = reference.split_log_of_ratio(i < SHIFTED_FROM ? 256 : 128, entry.r_numerator);
    EXPECT_EQ(entry.ln_hi, hi) << hex(hi);
    EXPECT_EQ(entry.ln_lo, lo) << hex(lo);
  }
  // The intervals without a table term are those of 1 and of 1 just below 2.
  EXPECT_EQ(LOG_TABLE[0].r_numerator, 256);
  EXPECT_EQ(LOG_TABLE[127].r_numerator, 128);
  const auto [ln2_hi, ln2_lo] = reference.split_log_of_ratio(2, 1);
  EXPECT_EQ(LN2_HI, ln2_hi);
  EXPECT_EQ(LN2_LO, ln2_lo);
}

// Every argument the delta filter can take the logarithm of: 4096.0 / t for t = 1..4096
// (the weights) and n / c for 1 <= c <= n < 4096 (short blocks), 8,390,656 in all. A pair
// with a common factor gives the same double as the reduced pair (division rounds the
// exact quotient), so each double is checked once. Runs on up to 8 threads.
TEST(CorrectlyRoundedLog, MatchesMpfrOnEveryArgumentOfTheDeltaFilter) {
  constexpr int block = 4096;
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<std::vector<std::string>> mismatches(static_cast<std::size_t>(threads));
  std::vector<long> covered(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      ReferenceLog reference;
      auto& found = mismatches[static_cast<std::size_t>(w)];
      const auto check = [&](double x) {
        const double ours = correctly_rounded_log(x);
        const double expected = reference(x);
        if (ours != expected && found.size() < 10) found.push_back(hex(x) + ": " + hex(ours) + " != " + hex(expected));
      };
      auto& count = covered[static_cast<std::size_t>(w)];
      for (int t = 1 + w; t <= block; t += threads, ++count) check(4096.0 / t);
      for (int n = 1 + w; n < block; n += threads) {
        for (int c = 1; c <= n; ++c, ++count) {
          if (std::gcd(n, c) == 1) check(static_cast<double>(n) / c);
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  long total = 0;
  for (int w = 0; w < threads; ++w) {
    total += covered[static_cast<std::size_t>(w)];
    for (const auto& m : mismatches[static_cast<std::size_t>(w)]) ADD_FAILURE() << m;
  }
  EXPECT_EQ(total, 8390656);
}

// Random doubles: uniform in (0, 4096], spread over every exponent (subnormals included),
// and within a million units of 1, where the result is smallest.
std::vector<double> random_arguments(std::size_t per_kind, uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto unit = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };  // [0, 1)
  std::vector<double> xs;
  for (std::size_t i = 0; i < per_kind; ++i) {
    xs.push_back(4096.0 * (1.0 - unit()));
    xs.push_back(std::bit_cast<double>(random() % std::bit_cast<uint64_t>(std::numeric_limits<double>::max()) + 1));
    xs.push_back(1.0 + static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) * 0x1p-52);
  }
  return xs;
}

TEST(CorrectlyRoundedLog, MatchesMpfrOnRandomDoubles) {
  ReferenceLog reference;
  int mismatches = 0;
  for (const double x : random_arguments(100000, 19)) {
    const double expected = reference(x);
    if (correctly_rounded_log(x) != expected && ++mismatches <= 10) ADD_FAILURE() << hex(x) << " gives " << hex(correctly_rounded_log(x)) << ", not " << hex(expected);
  }
  EXPECT_EQ(mismatches, 0);
}

// The fallback alone, so that it is checked even though the fast path rarely hands it anything.
TEST(CorrectlyRoundedLog, IntegerSeriesMatchesMpfr) {
  ReferenceLog reference;
  std::vector<double> xs = random_arguments(2000, 7);
  for (const double x : {0x1p-1074, 0x1.fffffffffffffp-1023, 0x1p-1022, 0.5, 2.0, 3.0, 1.0 - 0x1p-53, 1.0 + 0x1p-52,
                         std::sqrt(2.0), std::numeric_limits<double>::max(), 4095.0 / 4094.0, 4096.0})
    xs.push_back(x);
  for (const double x : xs) EXPECT_EQ(correctly_rounded_log_by_series(x), reference(x)) << hex(x);
}

TEST(CorrectlyRoundedLog, SpecialArguments) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    double expected;
  };
  for (const Case c : {Case{0.0, -inf}, Case{-0.0, -inf}, Case{inf, inf}, Case{1.0, 0.0}}) {
    EXPECT_EQ(correctly_rounded_log(c.x), c.expected) << c.x;
    EXPECT_EQ(correctly_rounded_log_by_series(c.x), c.expected) << c.x;
  }
  EXPECT_FALSE(std::signbit(correctly_rounded_log(1.0)));
  for (const double x : {-1.0, -0x1p-1074, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(correctly_rounded_log(x))) << x;
    EXPECT_TRUE(std::isnan(correctly_rounded_log_by_series(x))) << x;
  }
}

}  // namespace
}  // namespace ixo
