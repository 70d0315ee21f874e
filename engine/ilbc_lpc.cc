#include "engine/ilbc_lpc.h"

#include <array>
#include <cmath>
#include <cstring>

namespace tavrin::webrtc::ilbc {
namespace {

constexpr int kHalf = kLpcOrder / 2;
constexpr double kLagWindowHz = 60.0;
constexpr double kWhiteNoise = 1.0001;

// Value at x = cos(w) of the order-10 symmetric polynomial left after
// dividing a sum or difference polynomial by (1 +- z^-1): the cosine series
// c[5]/2 + sum c[k] cos((5-k)w), summed as Chebyshev polynomials in x.
double CosineSeries(const double* c, double x) {
  // Clenshaw's recurrence over T_5 .. T_1 with coefficients c[0] .. c[4].
  double b1 = 0, b2 = 0;
  for (int k = 0; k < kHalf; ++k) {
    const double b0 = 2 * x * b1 - b2 + c[k];
    b2 = b1;
    b1 = b0;
  }
  return x * b1 - b2 + c[kHalf] / 2;
}

// Multiplies `poly` (degree `degree`) by 1 - 2 cos(w) z^-1 + z^-2.
void MultiplyQuadratic(double* poly, int degree, double w) {
  const double c = -2 * std::cos(w);
  for (int k = degree + 2; k >= 0; --k) {
    double v = k <= degree ? poly[k] : 0;
    if (k >= 1 && k - 1 <= degree) v += c * poly[k - 1];
    if (k >= 2 && k - 2 <= degree) v += poly[k - 2];
    poly[k] = v;
  }
}

}  // namespace

void AnalyseLpc(const float* signal, int length, float* a) {
  double r[kLpcOrder + 1];
  for (int lag = 0; lag <= kLpcOrder; ++lag) {
    double sum = 0;
    for (int n = lag; n < length; ++n) sum += double(signal[n]) * signal[n - lag];
    const double w = 2 * M_PI * kLagWindowHz * lag / 8000.0;
    r[lag] = sum * std::exp(-0.5 * w * w);
  }
  r[0] *= kWhiteNoise;
  double coef[kLpcOrder + 1] = {1.0};
  if (r[0] <= 0) {
    a[0] = 1;
    for (int k = 1; k <= kLpcOrder; ++k) a[k] = 0;
    return;
  }
  double error = r[0];
  for (int i = 1; i <= kLpcOrder; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += coef[j] * r[i - j];
    const double k = -acc / error;
    double next[kLpcOrder + 1];
    std::memcpy(next, coef, sizeof next);
    for (int j = 1; j < i; ++j) next[j] = coef[j] + k * coef[i - j];
    next[i] = k;
    std::memcpy(coef, next, sizeof coef);
    error *= 1 - k * k;
    if (error <= 0) break;
  }
  for (int k = 0; k <= kLpcOrder; ++k) a[k] = float(coef[k]);
}

void BandwidthExpand(const float* a, float chirp, float* out) {
  float g = 1;
  for (int k = 0; k <= kLpcOrder; ++k, g *= chirp) out[k] = a[k] * g;
}

bool LpcToLsf(const float* a, float* lsf) {
  // P(z) = A(z) + z^-11 A(1/z) = (1 + z^-1) P'(z); Q(z) = (1 - z^-1) Q'(z).
  double p[kHalf + 1], q[kHalf + 1];
  p[0] = q[0] = 1;
  for (int k = 1; k <= kHalf; ++k) {
    p[k] = a[k] + a[kLpcOrder + 1 - k] - p[k - 1];
    q[k] = a[k] - a[kLpcOrder + 1 - k] + q[k - 1];
  }
  // Cosine-series coefficients: c[k] for cos((5-k)w), c[5] doubled half term.
  double cp[kHalf + 1], cq[kHalf + 1];
  for (int k = 0; k <= kHalf; ++k) {
    cp[k] = 2 * p[k];
    cq[k] = 2 * q[k];
  }
  // Sign changes on a grid of frequencies, refined by bisection in cos(w);
  // the roots of the two polynomials alternate, the sum's first.
  constexpr int kGrid = 128;
  static const auto grid = [] {
    std::array<double, kGrid + 1> x{};
    for (int g = 0; g <= kGrid; ++g) x[g] = std::cos(M_PI * g / kGrid);
    return x;
  }();
  int found = 0;
  const double* series[2] = {cp, cq};
  double prevX = 1;
  double prevV = CosineSeries(cp, prevX);
  for (int g = 1; g <= kGrid && found < kLpcOrder;) {
    const double* which = series[found % 2];
    const double x = grid[g];
    const double v = CosineSeries(which, x);
    if ((v <= 0) == (prevV <= 0)) {
      prevX = x;
      prevV = v;
      ++g;
      continue;
    }
    double hi = prevX, lo = x, vhi = prevV;  // hi: larger x, smaller w
    for (int it = 0; it < 16; ++it) {
      const double mid = (lo + hi) / 2, vm = CosineSeries(which, mid);
      if ((vm <= 0) == (vhi <= 0)) {
        hi = mid;
        vhi = vm;
      } else {
        lo = mid;
      }
    }
    const double root = (lo + hi) / 2;
    lsf[found++] = float(std::acos(root));
    // The next root, of the other polynomial, may lie in the same step.
    prevX = root;
    prevV = CosineSeries(series[found % 2], root);
  }
  if (found == kLpcOrder) return true;
  std::memcpy(lsf, kLsfMean, sizeof kLsfMean);
  return false;
}

void LsfToLpc(const float* lsf, float* a) {
  double p[kLpcOrder + 2] = {1.0}, q[kLpcOrder + 2] = {1.0};
  for (int k = 0; k < kHalf; ++k) {
    MultiplyQuadratic(p, 2 * k, lsf[2 * k]);
    MultiplyQuadratic(q, 2 * k, lsf[2 * k + 1]);
  }
  // Times (1 + z^-1) and (1 - z^-1); A = (P + Q) / 2 without the z^-11 term.
  a[0] = 1;
  for (int k = 1; k <= kLpcOrder; ++k) {
    const double pk = p[k] + p[k - 1], qk = q[k] - q[k - 1];
    a[k] = float((pk + qk) / 2);
  }
}

void StabiliseLsf(float* lsf) {
  constexpr float kMinGap = 0.039f, kLow = 0.01f, kHigh = 3.14f;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < kLpcOrder - 1; ++k) {
      if (lsf[k + 1] - lsf[k] < kMinGap) {
        if (lsf[k + 1] < lsf[k]) {
          const float hi = lsf[k];
          lsf[k] = lsf[k + 1] - kMinGap / 2;
          lsf[k + 1] = hi + kMinGap / 2;
        } else {
          lsf[k] -= kMinGap / 2;
          lsf[k + 1] += kMinGap / 2;
        }
      }
      if (lsf[k] < kLow) lsf[k] = kLow;
      if (lsf[k] > kHigh) lsf[k] = kHigh;
    }
    if (lsf[kLpcOrder - 1] < kLow) lsf[kLpcOrder - 1] = kLow;
    if (lsf[kLpcOrder - 1] > kHigh) lsf[kLpcOrder - 1] = kHigh;
  }
}

void InterpolateFilters(Mode mode, const float* previousLsf, const float* lsf, float* filters) {
  const ModeLayout& layout = LayoutOf(mode);
  float mixed[kLpcOrder];
  for (int s = 0; s < layout.subblocks; ++s) {
    const float* from = previousLsf;
    const float* to = lsf;
    float w = kLsfWeights20Ms[s < 4 ? s : 3];
    if (mode == Mode::k30Ms) {
      w = kLsfWeights30Ms[s];
      if (s > 0) {
        from = lsf;
        to = lsf + kLpcOrder;
      }
    }
    for (int k = 0; k < kLpcOrder; ++k) mixed[k] = w * from[k] + (1 - w) * to[k];
    LsfToLpc(mixed, filters + s * (kLpcOrder + 1));
  }
}

}  // namespace tavrin::webrtc::ilbc
