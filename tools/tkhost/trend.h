// Small pictures of values for a terminal: a one-line sparkline of a channel's
// recent values and a chart of a series (a history-table column) drawn with
// block characters. Both return UTF-8 text.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace tkhost {

// The recent values of one channel, sampled at most once per `step`, kept for
// `span`.
class Trend {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Trend(std::chrono::milliseconds span = std::chrono::seconds(60)) : span_(span) {}
  void Add(Clock::time_point t, double value);
  // The values of the last `span`, oldest first, spread over `width` columns:
  // each column holds the last value sampled in its slice of time, NaN when
  // none was.
  std::vector<double> Columns(Clock::time_point now, size_t width) const;
  bool Empty() const { return samples_.empty(); }

 private:
  std::chrono::milliseconds span_;
  std::deque<std::pair<Clock::time_point, double>> samples_;
};

// One character per value from ▁ to █ between the smallest and the largest
// value; a blank for NaN; a flat series is drawn at the bottom.
std::string Sparkline(const std::vector<double>& values);

// A chart of `values` in `width` columns and `height` rows (each column the
// mean of its share of the values), with the largest and smallest value
// beside the top and bottom rows. Lines end with '\n'.
std::string Chart(const std::vector<double>& values, size_t width, size_t height);

}  // namespace tkhost
