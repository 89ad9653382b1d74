#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace pb::test {

/// How many times longer the same work takes in a sanitizer build (drawing and spooling a document
/// about ten times): a bound on a gap is that many times larger there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerTimeFactor = 12;
#else
inline constexpr int kSanitizerTimeFactor = 1;
#endif

/// Measures how well the GUI thread is served: a timer of period (10 ms unless given) on it notes
/// the longest time between two of its runs while the meter lives (the stand-in for another
/// page's request).
class TGuiGapMeter {
public:
    using Clock = std::chrono::steady_clock;
    explicit TGuiGapMeter(std::chrono::milliseconds period = std::chrono::milliseconds(10))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last));
            m_last = now;
            ++m_samples;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(period);
    }
    /// The longest gap so far, counting the one still open.
    std::chrono::milliseconds Longest() const
    {
        return std::max(m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_last));
    }
    int Samples() const { return m_samples; }

private:
    QTimer m_timer;
    Clock::time_point m_last = Clock::now();
    std::chrono::milliseconds m_longest { 0 };
    int m_samples = 0;
};

} // namespace pb::test
