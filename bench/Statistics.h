// What the benchmarks say of their samples.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

// The value below which the given share of the samples lie (0.5: the median).
inline double Percentile(std::vector<double> samples, double share) {
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(samples.size()));
    return samples[std::min(samples.size() - 1, at)];
}

inline double Median(const std::vector<double> &samples) {
    return Percentile(samples, 0.5);
}

// The lowest and the highest sample.
inline std::pair<double, double> Spread(const std::vector<double> &samples) {
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    return {*low, *high};
}
