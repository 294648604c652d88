// Elementary functions made of + - * / alone, so that they give the same bits on every
// target: the C library's own may differ in the last bit from one machine to another
// (arm64's is built with fused multiply-adds), and a fit's search amplifies such a bit
// into other designs. Built, like their callers, without floating-point contraction.
// Accurate to a few units in the last place; for the tools' grid, fits and curves.
#pragma once

double portable_log(double x);  // x above 0
double portable_exp(double x);  // x within about +-700
double portable_cos(double x);  // x within about +-1e6
double portable_sin(double x);

inline double portable_log2(double x) { return portable_log(x) / 0.69314718055994530942; }
inline double portable_log10(double x) { return portable_log(x) / 2.30258509299404568402; }
inline double portable_exp2(double x) { return portable_exp(x * 0.69314718055994530942); }
inline double portable_pow10(double x) { return portable_exp(x * 2.30258509299404568402); }
