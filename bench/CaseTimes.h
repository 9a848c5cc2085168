#pragma once

// A console reporter that also keeps the real and CPU time of every case, so that a benchmark
// program can print each case beside its baseline once all have run. With
// --benchmark_repetitions a case's time is the median of the repetitions, else the mean.

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

class CaseTimes : public benchmark::ConsoleReporter {
public:
    struct Time {
        double total = 0;
        int count = 0;
        double median = 0;
        double Value() const { return median > 0 ? median : count > 0 ? total / count : 0; }
    };
    struct Sample {
        Time real;
        Time cpu;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            Sample& s = m_samples[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration) {
                Add(s.real, run.GetAdjustedRealTime());
                Add(s.cpu, run.GetAdjustedCPUTime());
            } else if (run.aggregate_name == "median") {
                s.real.median = run.GetAdjustedRealTime();
                s.cpu.median = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Every case that ran, by its run name (e.g. "BM_Get/1024/real_time").
    const std::map<std::string, Sample>& Samples() const { return m_samples; }

    // The real time of a case; 0 when it did not run.
    double RealTime(const std::string& name) const {
        const auto found = m_samples.find(name);
        return found == m_samples.end() ? 0 : found->second.real.Value();
    }

private:
    static void Add(Time& time, double value) {
        time.total += value;
        time.count += 1;
    }

    std::map<std::string, Sample> m_samples;
};
