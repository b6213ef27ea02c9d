#pragma once
// TokenBucket: allows a burst of events and then a steady rate. The server
// keeps one per connection for failed share look-ups, so that share
// identifiers cannot be found by trying them one after another.
// Not thread-safe: the event-loop thread only.

#include <algorithm>
#include <chrono>

namespace qrv {

class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double burst, double perSecond, Clock::time_point now)
        : m_burst(burst), m_perSecond(perSecond), m_tokens(burst), m_last(now) {}

    // True while at least one token is left.
    bool Available(Clock::time_point now)
    {
        Refill(now);
        return m_tokens >= 1.0;
    }
    void Spend(Clock::time_point now)
    {
        Refill(now);
        m_tokens = std::max(0.0, m_tokens - 1.0);
    }

private:
    void Refill(Clock::time_point now)
    {
        if (now > m_last) {
            const double seconds = std::chrono::duration<double>(now - m_last).count();
            m_tokens = std::min(m_burst, m_tokens + seconds * m_perSecond);
            m_last = now;
        }
    }

    double m_burst;
    double m_perSecond;
    double m_tokens;
    Clock::time_point m_last;
};

}  // namespace qrv
