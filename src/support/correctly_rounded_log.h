// Natural logarithm of a double, correctly rounded to nearest, the same on every machine.
#pragma once

namespace ixo {

// ln(x) rounded to the nearest double (ties to even), independent of the processor and the
// C library: -inf for 0, NaN for negative x and NaN, +inf for +inf, +0 for 1.
// A double-double evaluation decides almost every argument; the rest go to the exact
// integer evaluation below (Ziv's method).
double correctly_rounded_log(double x);

// The same result from the integer series alone, which is slow; the fallback of
// correctly_rounded_log, callable by itself so that it can be checked on its own.
double correctly_rounded_log_by_series(double x);

}  // namespace ixo
