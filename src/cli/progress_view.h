#pragma once
// ProgressView: the progress of one download on standard error. On a
// terminal one line is redrawn in place (bar, percentage, bytes, rate,
// files), at most five times a second; otherwise a plain line is written at
// most once a second, and only when something moved.
//
// Threads: the command's thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <utility>

#include "cli/download_figures.h"

namespace qrv {

class ProgressView {
public:
    using Clock = std::chrono::steady_clock;

    ProgressView(std::ostream& err, bool terminal) : m_err(err), m_terminal(terminal) {}

    // Shows the figures when it is time to; `force` shows them now.
    void Update(const DownloadFigures& figures, Clock::time_point now, bool force = false);
    // Prints a message on a line of its own; the bar is drawn again below it.
    void Message(const std::string& text);
    // Ends the bar's line, so that what follows starts on a fresh one.
    void Finish();

    // "1.5 MiB", "512 B".
    static std::string Bytes(std::int64_t bytes);
    // The text of one progress line, without bar and line end.
    static std::string Line(const DownloadFigures& figures, double bytesPerSecond);

private:
    double Rate(std::int64_t loaded, Clock::time_point now);

    std::ostream& m_err;
    const bool m_terminal;
    bool m_barShown = false;
    Clock::time_point m_lastShown{};
    std::int64_t m_lastLoaded = -1;
    std::uint32_t m_lastDone = 0;
    std::deque<std::pair<Clock::time_point, std::int64_t>> m_samples;  // for the rate, the last few seconds
};

}  // namespace qrv
