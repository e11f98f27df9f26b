/*
 * Keeps a time-limited series of samples and draws values as text. Trend holds (time, value)
 * pairs, drops those older than its span when one is added, and places the rest into columns by
 * age. Sparkline and Chart scale finite values between their minimum and maximum onto eight block
 * characters and leave non-finite values blank. Chart first averages the values into at most
 * `width` columns, then draws rows in eighths with max and min labels.
 */
#include "tkhost/trend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tkhost {
namespace {

// U+2581 .. U+2588, lower one eighth block .. full block.
const char* const kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                "\u2585", "\u2586", "\u2587", "\u2588"};

// Non-finite values are skipped; if none is finite, lo stays +inf and hi -inf, so false is
// returned.
bool MinMax(const std::vector<double>& values, double& lo, double& hi) {
  lo = std::numeric_limits<double>::infinity();
  hi = -lo;
  for (double v : values)
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  return lo <= hi;
}

std::string Number(double v) {
  char buf[32];
  // For example, 3 prints as "3" and 1234567 as "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

// Pruning is measured from the new sample's time and only looks at the front, stopping at the
// first sample within the span.
void Trend::Add(Clock::time_point t, double value) {
  samples_.emplace_back(t, value);
  while (!samples_.empty() && t - samples_.front().first > span_) samples_.pop_front();
}

std::vector<double> Trend::Columns(Clock::time_point now, size_t width) const {
  std::vector<double> out(width, std::numeric_limits<double>::quiet_NaN());
  if (width == 0) return out;
  const double span = std::chrono::duration<double>(span_).count();
  for (const auto& [t, v] : samples_) {
    // A sample newer than `now` has a negative age and is skipped.
    const double age = std::chrono::duration<double>(now - t).count();
    if (age < 0 || age > span) continue;
    // Age 0 is the rightmost column, age `span` the leftmost.
    const double pos = (span - age) / span * static_cast<double>(width);
    // With span 60 and width 6: age 1 gives pos 5.9, column 5; age 59 gives 0.1, column 0; age 0
    // gives pos 6, clamped to column 5.
    const size_t col = std::min(width - 1, static_cast<size_t>(pos));
    out[col] = v;  // samples come oldest first: the last one of a slice stays
  }
  return out;
}

std::string Sparkline(const std::vector<double>& values) {
  double lo, hi;
  std::string out;
  if (!MinMax(values, lo, hi)) return std::string(values.size(), ' ');
  for (double v : values) {
    if (!std::isfinite(v)) {
      out += ' ';
      continue;
    }
    // For values 0, 7 and 3.5: (3.5-0)/7*7 = 3.5 rounds to level 4, U+2585. A flat series gives
    // level 0.
    const int level = hi > lo ? static_cast<int>(std::lround((v - lo) / (hi - lo) * 7)) : 0;
    out += kBlocks[std::clamp(level, 0, 7)];
  }
  return out;
}

std::string Chart(const std::vector<double>& values, size_t width, size_t height) {
  if (values.empty() || width == 0 || height == 0) return "(no values)\n";
  width = std::min(width, values.size());
  std::vector<double> cols(width, 0);
  for (size_t c = 0; c < width; ++c) {
    // For example, 10 values in 4 columns average the index ranges [0,2), [2,5), [5,7) and [7,10).
    const size_t a = c * values.size() / width, b = (c + 1) * values.size() / width;
    double sum = 0;
    size_t n = 0;
    for (size_t i = a; i < b; ++i)
      if (std::isfinite(values[i])) sum += values[i], ++n;
    cols[c] = n ? sum / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
  }
  double lo, hi;
  if (!MinMax(cols, lo, hi)) return "(no values)\n";
  const std::string top = Number(hi), bottom = Number(lo);
  const size_t labelWidth = std::max(top.size(), bottom.size());
  // Each column's height in eighths of a row.
  const double eighths = static_cast<double>(height * 8);
  std::string out;
  for (size_t row = 0; row < height; ++row) {
    std::string label = row == 0 ? top : row + 1 == height ? bottom : "";
    out += std::string(labelWidth - label.size(), ' ') + label + " \u2502";
    const double rowBase = static_cast<double>((height - 1 - row) * 8);
    for (double v : cols) {
      if (!std::isfinite(v)) {
        out += ' ';
        continue;
      }
      // A flat series fills the bottom row only.
      const double level = hi > lo ? 1 + (v - lo) / (hi - lo) * (eighths - 1) : 1;
      const double inRow = level - rowBase;
      if (inRow >= 8)
        out += kBlocks[7];
      else if (inRow <= 0)
        out += ' ';
      else
        out += kBlocks[std::clamp(static_cast<int>(std::ceil(inRow)) - 1, 0, 7)];
    }
    out += '\n';
  }
  // The axis starts under the label column plus one space, and it is exactly `width` dashes long.
  out += std::string(labelWidth + 1, ' ') + "\u2514" + std::string(width, '-') + "\n";
  return out;
}

}  // namespace tkhost
