/*
 * Writes scrub progress to a stream in one of two forms, fixed at construction. On a terminal each
 * report overwrites the last on one line, which finish() later ends; elsewhere reports become
 * separate lines, thinned out by time.
 */
#include "ProgressDisplay.h"

#include <string>

namespace veilbrook::headless {

namespace {

constexpr int barWidth = 30;
constexpr std::chrono::seconds plainLineInterval{1};

// Table names come from the dump; control bytes in them must not reach the terminal.
std::string printable(const std::string& text) {
    // Bytes from 0x80 up pass through, so multi-byte UTF-8 names stay whole; a tab or newline
    // becomes "?".
    std::string shown = text;
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* stream, bool isTerminal) : stream_(stream), isTerminal_(isTerminal) {}

void ProgressDisplay::show(const ScrubProgress& progress) {
    const double fraction = progress.fractionCompleted();
    const bool isLast = progress.currentTable == "Complete";
    const std::string table = printable(progress.currentTable);
    if (isTerminal_) {
        // Expects a fraction from 0 to 1, as a negative count would turn into a huge size.
        // Truncation keeps the bar short of full until the end: 0.99 * 30 = 29.7 draws 29 marks.
        const int filled = static_cast<int>(fraction * barWidth);
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(barWidth - filled), '.');
        // Carriage return and erase-line redraw the bar in place.
        std::fprintf(stream_, "\r\x1b[K[%s] %5.1f%%  %8.1f MB/s  %lld rows  %s", bar.c_str(), fraction * 100.0,
                     progress.throughputMBPerSec, static_cast<long long>(progress.rowsProcessed),
                     table.c_str());
        barDrawn_ = true;
    } else {
        const auto now = std::chrono::steady_clock::now();
        // The first report finds lastLine_ empty and prints at once. After that, one 0.4 s after
        // the last printed line is dropped and one 1.2 s after it is shown.
        if (!isLast && lastLine_ && now - *lastLine_ < plainLineInterval) {
            return;
        }
        lastLine_ = now;
        std::fprintf(stream_, "%5.1f%%  %.1f MB/s  %lld rows  %s\n", fraction * 100.0, progress.throughputMBPerSec,
                     static_cast<long long>(progress.rowsProcessed), table.c_str());
    }
    std::fflush(stream_);
}

void ProgressDisplay::finish() {
    // Clearing the flag makes a second call do nothing.
    if (barDrawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
        barDrawn_ = false;
    }
}

}  // namespace veilbrook::headless
