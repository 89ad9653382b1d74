#pragma once

#include "TestWsClient.h"
#include "core/Json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pb::test {

/// p50, p99 and max of latencies in milliseconds (all 0 for none), with their count.
struct TLatencyFigures {
    double p50 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};

inline TLatencyFigures SummariseLatencies(std::vector<double> ms)
{
    TLatencyFigures out;
    out.count = ms.size();
    if (ms.empty())
        return out;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    out.p50 = at(0.50);
    out.p99 = at(0.99);
    out.max = ms.back();
    return out;
}

/// Another page that keeps asking: on a thread of its own, sends {"id":"b<n>","type":"ping"} on an
/// upgraded connection every interval (or at once after a slower answer) and notes the time from
/// each send to its pong. A ping that gets no pong within the client's time-out ends the sampling
/// and counts with the time it waited. The client is the sampler's alone until Stop.
class TPingSampler {
public:
    using Clock = std::chrono::steady_clock;

    TPingSampler(TestWsClient& page, std::chrono::milliseconds interval)
        : m_thread([this, &page, interval] { Run(page, interval); })
    {
    }
    ~TPingSampler() { Stop(); }
    TPingSampler(const TPingSampler&) = delete;
    TPingSampler& operator=(const TPingSampler&) = delete;

    /// Ends the sampling (after the ping in flight) and returns every latency in milliseconds,
    /// in the order sent.
    std::vector<double> Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_samples;
    }
    /// Whether every ping sent got its pong.
    bool AllAnswered() const { return m_allAnswered; }

private:
    void Run(TestWsClient& page, std::chrono::milliseconds interval)
    {
        for (int n = 0; !m_stop; ++n) {
            const std::string id = "b" + std::to_string(n);
            const Clock::time_point sent = Clock::now();
            if (!page.SendFrame(0x1, R"({"id":")" + id + R"(","type":"ping"})") || !AwaitPong(page, id)) {
                m_samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                m_allAnswered = false;
                return;
            }
            m_samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            std::this_thread::sleep_until(sent + interval);
        }
    }
    // Reads up to the pong of id; the last replies of earlier pings pass on the way.
    static bool AwaitPong(TestWsClient& page, const std::string& id)
    {
        while (const auto text = page.ReadText()) {
            const Json reply = ParseJson(*text);
            if (reply.value("id", "") == id && reply.value("data", Json()) == Json { { "pong", nullptr } })
                return true;
        }
        return false;
    }

    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_allAnswered { true };
    std::vector<double> m_samples;
    std::thread m_thread;
};

} // namespace pb::test
