#pragma once
// The benchmarks' one statistic: the median, which a busy machine moves least.
#include <algorithm>
#include <chrono>
#include <vector>

namespace benchstats {

// The middle value (the upper one of an even count).
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median time of reps calls of f in Period units (std::milli: milliseconds).
template <class Period, class F>
double MedianTime(int reps, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < reps; i++) {
        auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, Period>(std::chrono::steady_clock::now() - a).count());
    }
    return Median(std::move(t));
}

}  // namespace benchstats
