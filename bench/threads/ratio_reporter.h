// Runs the registered benchmarks and prints, for each pair named "<case>/layer" and
// "<case>/raw", the ratio of their real times per iteration (the median when run with
// --benchmark_repetitions).
#pragma once

int run_with_ratios(int argc, char **argv);
