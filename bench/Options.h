// What the benchmarks are told on their command line: a count, a link's round trip, and the
// conditions to measure under.
//
//   BENCH [COUNT [ROUND_TRIP_MS]] [--jitter PERCENT] [--busy CORES]
//
// --jitter varies the link's delay from burst to burst by up to that share either way; --busy
// keeps that many processors busy with processes of the benchmark's own for as long as it runs,
// as another program on the user's machine does.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct BenchOptions {
    int count = 0;
    double roundTripMs = 0;
    double jitter = 0; // a share: 0.3 for --jitter 30
    int busy = 0;

    // A line that says under what the figures were measured.
    std::string Conditions() const {
        std::string text = roundTripMs > 0
                               ? "through a link of " + Format(roundTripMs) + " ms round trip"
                               : "near the server";
        if (roundTripMs > 0 && jitter > 0)
            text += ", jitter " + Format(100 * jitter) + "%";
        if (busy > 0)
            text += ", " + std::to_string(busy) + " processor(s) kept busy by another process";
        return text;
    }

private:
    static std::string Format(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
};

// Reads the options; exits with a usage line on anything else.
inline BenchOptions ParseBenchOptions(int argc, char **argv, int defaultCount) {
    BenchOptions options{defaultCount};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--jitter") == 0 && hasValue) {
            options.jitter = std::atof(argv[++i]) / 100;
        } else if (std::strcmp(argv[i], "--busy") == 0 && hasValue) {
            options.busy = std::max(0, std::atoi(argv[++i]));
        } else if (argv[i][0] != '-' && positional == 0) {
            options.count = std::max(1, std::atoi(argv[i]));
            ++positional;
        } else if (argv[i][0] != '-' && positional == 1) {
            options.roundTripMs = std::atof(argv[i]);
            ++positional;
        } else {
            std::fprintf(stderr,
                         "usage: %s [COUNT [ROUND_TRIP_MS]] [--jitter PERCENT] [--busy CORES]\n",
                         argv[0]);
            std::exit(2); // NOLINT(concurrency-mt-unsafe): one thread
        }
    }
    return options;
}
