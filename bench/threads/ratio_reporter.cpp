// A benchmark reporter that prints each case's time beside its layer's, as a ratio.
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Keeps the usual console output while recording one real time per run name, then divides each
// layer time by that of its raw partner. The library calls ReportRuns as results arrive;
// PrintRatios has to wait until all benchmarks are done, since a raw case can finish after its
// layer case.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // with repetitions, the median stands for the case
        for (const auto &r : runs) {
            if (r.error_occurred)
                continue;
            std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration)
                times_[name] = r.GetAdjustedRealTime();
        }
        // Repetitions share a run name and overwrite each other in times_, so without this step
        // the last one would stand for the case.
        for (const auto &[name, t] : medians_)
            times_[name] = t;
    }

    void PrintRatios() const
    {
        std::printf("\n%-44s %12s %12s %8s\n", "case", "layer ns", "raw ns", "ratio");
        for (const auto &[name, layer] : times_) {
            auto at = name.find("/layer");
            if (at == std::string::npos)
                continue;
            std::string raw_name = name;
            // The suffix stays, so "x/layer/0/real_time/threads:4" looks up
            // "x/raw/0/real_time/threads:4" and thread counts never mix.
            raw_name.replace(at, 6, "/raw");
            auto raw = times_.find(raw_name);
            // A case without a raw partner, or with a zero raw time, gets no row, which also
            // avoids dividing by zero.
            if (raw == times_.end() || raw->second <= 0)
                continue;
            std::printf("%-44s %12.1f %12.1f %8.2f\n", name.substr(0, at).append(name.substr(at + 6)).c_str(), layer,
                        raw->second, layer / raw->second);
        }
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

} // namespace

int run_with_ratios(int argc, char **argv)
{
    // Initialize takes the library's own flags out of argv; anything left over ends the run before
    // a benchmark starts.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
