/*
 * Prints the report to standard output, with the labelled lines all going through printRow so
 * their values start in the same column. Callers pass raw megabytes and seconds, and the
 * throughputs and ratios are worked out here. Both times are divisors, so they must be above zero.
 */
#include "BenchReport.h"

#include <cstdarg>
#include <cstdio>

#include "Models/DumpModels.h"

namespace veilbrook::bench {

void printRow(std::string_view label, const char* format, ...) {
    // The precision carries the label's length because a string_view need not end in a null.
    // Labels under ten characters are padded; longer ones are printed whole and push their values
    // to the right.
    std::printf("%-10.*s ", static_cast<int>(label.size()), label.data());
    va_list values;
    va_start(values, format);
    std::vprintf(format, values);
    va_end(values);
    std::printf("\n");
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

void printCopyRow(double inputMB, double copySeconds) {
    printRow("cp", "%.2fs  %.1f MB/s", copySeconds, inputMB / copySeconds);
}

void printPassRow(std::string_view label, double inputMB, double seconds, double copySeconds) {
    // 1024 MB in 4 s against a 2 s cp prints 256.0 MB/s and 2.00x. This ratio compares times, so
    // lower is better, unlike the thread table's ratio of throughputs.
    printRow(label, "%.2fs  %.1f MB/s  (%.2fx the time of cp)", seconds, inputMB / seconds, seconds / copySeconds);
}

void printScrubRow(double inputMB, double seconds, double copySeconds,
                   const ScrubMetrics& metrics) {
    printRow("scrub", "%.2fs  %.1f MB/s  (%.2fx the time of cp), %lld rows, %lld cells scrubbed, %.1f MB out", seconds,
             inputMB / seconds, seconds / copySeconds, static_cast<long long>(metrics.rowsProcessed),
             static_cast<long long>(metrics.cellsScrubbed), static_cast<double>(metrics.outputBytes) / bytesPerMB);
}

void printPeakRow(double peakMB, double residentBeforeMB, std::string_view before) {
    printRow("peak RSS", "%.1f MB (%.1f MB before %.*s)", peakMB, residentBeforeMB, static_cast<int>(before.size()),
             before.data());
}

void printGoalsRow(double throughput, double throughputGoal, double peakMB, double memoryGoalMB) {
    // Reaching the throughput goal exactly counts as met, while a peak exactly at the memory goal
    // is missed.
    printRow("goals", "throughput >= %.0f MB/s: %s; peak RSS < %.0f MB: %s", throughputGoal,
             verdict(throughput >= throughputGoal), memoryGoalMB, verdict(peakMB < memoryGoalMB));
}

void printUnitsNote() {
    std::printf("(MB = 1,048,576 bytes)\n");
}

}  // namespace veilbrook::bench
