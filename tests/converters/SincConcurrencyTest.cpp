// Converters that share a process-wide table run Process on different threads at once and
// give what each gives alone.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "SincInterpSRconverter.h"

namespace {

// Feeds fixed blocks of 512, so the length of in must be a multiple of 512, or the last call would
// read past its end. No call is flagged final, so the outputs held back for the filter stay
// undelivered in every run alike.
std::vector<int16_t> Convert(SincInterpSRconverter<int16_t>& conv, const std::vector<int16_t>& in) {
    std::vector<int16_t> all, out(static_cast<size_t>(conv.GetMaxOutputBufInSamples()));
    for (size_t at = 0; at < in.size(); at += 512) {
        const int32_t n = conv.Process(in.data() + at, 512, out.data(), nullptr, false);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    return all;
}

}  // namespace

TEST(SincConcurrency, ProcessOnSharedTablesFromSeveralThreads) {
    const int kThreads = 4;
    std::vector<int16_t> in(512 * 40);
    // The remainder lies in 0 to 59999, so each sample lies in -30000 to 29999 and fits int16_t.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 60000 - 30000);

    SincInterpSRconverter<int16_t> alone(48000, 44100, false, 33);
    alone.Preflight(512, -1);
    const std::vector<int16_t> want = Convert(alone, in);

    // Acquisition runs on one thread; only Process runs concurrently.
    std::vector<std::unique_ptr<SincInterpSRconverter<int16_t>>> convs;
    for (int t = 0; t < kThreads; ++t) {
        convs.push_back(std::make_unique<SincInterpSRconverter<int16_t>>(48000, 44100, false, 33));
        convs.back()->Preflight(512, -1);
        // alone still holds the table as user 1, so these converters count 2 to 5.
        EXPECT_EQ(t + 2, convs.back()->GetSincTable().GetCommonUser());
    }
    std::vector<std::vector<int16_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes its own
        // element of got, sized beforehand.
        threads.emplace_back([&, t] { got[t] = Convert(*convs[t], in); });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(want, got[t]) << "thread " << t;
}
