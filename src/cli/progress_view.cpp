/*
 * Formats and throttles the progress of one download. Update computes a rate from recent samples,
 * then either redraws a bar in place on a terminal or appends a plain line, each with its own
 * minimum period. Message and Finish end a drawn bar's line so that other text starts on a fresh
 * one. m_barShown records whether the cursor sits at the end of a drawn bar.
 */
#include "cli/progress_view.h"

#include <cstdio>
#include <ostream>

namespace qrv {
namespace {

constexpr auto kTerminalPeriod = std::chrono::milliseconds(200);
constexpr auto kLinePeriod = std::chrono::seconds(1);
constexpr auto kRateWindow = std::chrono::seconds(5);
constexpr int kBarWidth = 24;

}  // namespace

std::string ProgressView::Bytes(std::int64_t bytes)
{
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    // Negative counts show as 0 B, and the units stop at TiB, so larger values show as many TiB.
    double value = double(bytes < 0 ? 0 : bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Values below 1024 print as whole bytes; for example, 1536 is divided once to 1.5 and prints
    // '1.5 KiB'.
    if (unit == 0)
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes < 0 ? 0 : bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string ProgressView::Line(const DownloadFigures& figures, double bytesPerSecond)
{
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", figures.Percent());
    std::string line = percent;
    line += "  " + Bytes(figures.loaded) + " / " + Bytes(figures.fullsize);
    line += "  " + Bytes(std::int64_t(bytesPerSecond)) + "/s";
    if (figures.itemCount > 0)
        line += "  files " + std::to_string(figures.FilesDone()) + "/" + std::to_string(figures.FileCount());
    else
        line += "  asking for the file list";
    if (figures.problem && !figures.hasloaded) line += "  (waiting for the sharer)";
    return line;
}

double ProgressView::Rate(std::int64_t loaded, Clock::time_point now)
{
    if (!m_samples.empty() && loaded < m_samples.back().second) m_samples.clear();  // a file started again from 0
    m_samples.emplace_back(now, loaded);
    while (m_samples.size() > 2 && now - m_samples.front().first > kRateWindow) m_samples.pop_front();
    const auto& [since, from] = m_samples.front();
    const double seconds = std::chrono::duration<double>(now - since).count();
    // Spans under 50 ms give 0 rather than a huge rate from a tiny interval; for example, 10 MiB
    // gained over 5 s gives 2 MiB/s.
    return seconds > 0.05 ? double(loaded - from) / seconds : 0.0;
}

void ProgressView::Update(const DownloadFigures& figures, Clock::time_point now, bool force)
{
    // The rate is sampled on every call, throttled or not, so skipped updates still feed it.
    const double rate = Rate(figures.loaded, now);
    if (m_terminal) {
        // The first draw is never throttled, because m_barShown is false until something has been
        // drawn.
        if (!force && m_barShown && now - m_lastShown < kTerminalPeriod) return;
        // The bar is rounded to the nearest cell; for example, 50% gives 12.5, which truncates to
        // 12 of 24 cells.
        const int filled = int(figures.Percent() / 100.0 * kBarWidth + 0.5);
        std::string bar =
            "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(kBarWidth - filled), '.') + "] ";
        // Carriage return and erase-line: the line is drawn again in place.
        m_err << "\r" << bar << Line(figures, rate) << "\x1b[K" << std::flush;
        m_barShown = true;
    } else {
        const bool moved = figures.loaded != m_lastLoaded || figures.itemsDone != m_lastDone;
        // In plain mode a line is written only when the bytes or finished items have changed and a
        // second has passed; force writes regardless.
        if (!force && (!moved || now - m_lastShown < kLinePeriod)) return;
        m_err << "progress " << Line(figures, rate) << std::endl;
    }
    m_lastShown = now;
    m_lastLoaded = figures.loaded;
    m_lastDone = figures.itemsDone;
}

void ProgressView::Message(const std::string& text)
{
    // The drawn bar is erased first so the message takes its place; the next Update draws the bar
    // on the following line.
    if (m_barShown) m_err << "\r\x1b[K";
    m_err << text << std::endl;
    m_barShown = false;
}

void ProgressView::Finish()
{
    // Only a drawn bar leaves the line open; plain lines already end with a newline.
    if (m_barShown) m_err << std::endl;
    m_barShown = false;
}

}  // namespace qrv
