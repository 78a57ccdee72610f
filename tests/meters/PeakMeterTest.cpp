// The single peak meter (peaks, decay armed by Fetch, float and short modes) and the ring of
// meters (block advance, decay hand-over, the reader following the writer, reset, resize).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "APeakMeter.h"

namespace {

TEST(PeakMeterImpl, PeaksAndDecay) {
    struct Case {
        const char* name;
        std::function<void(APeakMeterImpl&)> feed;
        int32_t expect;
    };
    const Case cases[] = {
        {"new meter", [](APeakMeterImpl&) {}, 0},
        {"-32768 is full scale", [](APeakMeterImpl& m) { m.Monitor(short(-32768)); }, 32768},
        {"positive short", [](APeakMeterImpl& m) { m.Monitor(short(1234)); m.Monitor(short(-12)); }, 1234},
        {"float half", [](APeakMeterImpl& m) { m.Monitor(0.5f); }, 16384},
        {"float one", [](APeakMeterImpl& m) { m.Monitor(-1.0f); }, 32768},
        {"float truncates", [](APeakMeterImpl& m) { m.Monitor(0.99999f); }, 32767},
        {"NaN changes nothing", [](APeakMeterImpl& m) { m.Monitor(0.25f); m.Monitor(std::numeric_limits<float>::quiet_NaN()); }, 8192},
        {"float after short reports the float peak", [](APeakMeterImpl& m) { m.Monitor(short(30000)); m.Monitor(0.25f); }, 8192},
        {"short after float reports the short peak", [](APeakMeterImpl& m) { m.Monitor(0.75f); m.Monitor(short(7)); }, 7},
        {"decay 0 clears at the next sample", [](APeakMeterImpl& m) { m.Monitor(short(5000)); m.Fetch(); m.Monitor(short(100)); }, 100},
        {"decay 16384 halves", [](APeakMeterImpl& m) { m.SetDecay(16384); m.Monitor(short(1000)); m.Fetch(); m.Monitor(short(0)); }, 500},
        {"decay truncates toward zero", [](APeakMeterImpl& m) { m.SetDecay(16384); m.Monitor(short(-1001)); m.Fetch(); m.Monitor(short(0)); }, 500},
        {"decay 32768 keeps", [](APeakMeterImpl& m) { m.SetDecay(32768); m.Monitor(short(777)); for (int i = 0; i < 5; ++i) { m.Fetch(); m.Monitor(short(0)); } }, 777},
        {"float decay halves", [](APeakMeterImpl& m) { m.SetDecay(16384); m.Monitor(0.5f); m.Fetch(); m.Monitor(0.0f); }, 8192},
        {"float decay 0 clears", [](APeakMeterImpl& m) { m.Monitor(0.5f); m.Fetch(); m.Monitor(0.125f); }, 4096},
        {"decay waits for the next sample", [](APeakMeterImpl& m) { m.Monitor(short(900)); m.Fetch(); }, 900},
        {"infinite float peak saturates", [](APeakMeterImpl& m) { m.Monitor(-std::numeric_limits<float>::infinity()); }, INT32_MAX},
        {"decay above unity grows the peak", [](APeakMeterImpl& m) { m.SetDecay(65535); m.Monitor(short(1000)); m.Fetch(); m.Monitor(short(0)); }, 1999},
        {"growing peak stops at the largest value", [](APeakMeterImpl& m) { m.SetDecay(65535); m.Monitor(short(-32768)); for (int i = 0; i < 40; ++i) { m.Fetch(); m.Monitor(short(0)); } }, INT32_MAX},
        {"reset clears the peaks", [](APeakMeterImpl& m) { m.Monitor(short(900)); m.Reset(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        APeakMeterImpl m;
        c.feed(m);
        EXPECT_EQ(c.expect, m.Fetch());
    }
}

TEST(PeakMeterImpl, ResetKeepsDecayAndCopiesCarryEverything) {
    APeakMeterImpl m;
    m.SetDecay(16384);
    m.Monitor(short(1000));
    APeakMeterImpl copy(m);
    EXPECT_EQ(1000, copy.Fetch());
    EXPECT_EQ(16384, copy.GetDecay());
    m.Fetch();
    APeakMeterImpl assigned;
    assigned = m;  // carries the armed decay too
    assigned.Monitor(short(0));
    EXPECT_EQ(500, assigned.Fetch());
    m.Reset();
    EXPECT_EQ(16384, m.GetDecay());
    m.Monitor(short(0));  // the reset also disarmed the decay
    EXPECT_EQ(0, m.Fetch());
}

void Feed(APeakMeterBuffer& b, int n, short value) {
    for (int i = 0; i < n; ++i) b.Monitor(value);
}

TEST(PeakMeterBuffer, Defaults) {
    APeakMeterBuffer b;
    EXPECT_EQ(1, b.NumMeters());
    EXPECT_EQ(1000u, b.SamplesPerMeter());
    EXPECT_TRUE(b.BufferingEnabled());
    EXPECT_EQ(0, b.ReadIndex());
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(0, b.Fetch());
    // A ring of one stays on its meter at every block end.
    Feed(b, 2500, 300);
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(300, b.Fetch());
}

TEST(PeakMeterBuffer, ReaderFollowsTheWriterOneBlockBehind) {
    APeakMeterBuffer b(4, 10);
    Feed(b, 10, 100);  // block 0
    EXPECT_EQ(1, b.WriteIndex());
    EXPECT_EQ(0, b.ReadIndex());
    EXPECT_FALSE(b.ReadingStarted());
    EXPECT_EQ(100, b.Fetch());  // starts reading at meter 0
    EXPECT_TRUE(b.ReadingStarted());
    Feed(b, 10, 200);  // block 1
    EXPECT_EQ(2, b.WriteIndex());
    EXPECT_EQ(1, b.ReadIndex());
    EXPECT_EQ(200, b.Fetch());
    Feed(b, 10, 50);  // block 2: meter 1 (left by the reader) is cleared
    EXPECT_EQ(3, b.WriteIndex());
    EXPECT_EQ(2, b.ReadIndex());
    EXPECT_EQ(50, b.Fetch());
    Feed(b, 10, 60);  // block 3; the writer wraps to meter 0
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(3, b.ReadIndex());
    EXPECT_EQ(60, b.Fetch());
    // The reader cleared meter 0 when it left it, so block 4 starts from nothing there.
    Feed(b, 10, 70);
    EXPECT_EQ(1, b.WriteIndex());
    EXPECT_EQ(0, b.ReadIndex());
    EXPECT_EQ(70, b.Fetch());
    Feed(b, 10, 80);
    EXPECT_EQ(1, b.ReadIndex());
    EXPECT_EQ(80, b.Fetch());
}

TEST(PeakMeterBuffer, ReaderSkipsTheMeterBeingWritten) {
    APeakMeterBuffer b(2, 5);
    Feed(b, 5, 10);
    EXPECT_EQ(10, b.Fetch());  // write index 1: reading starts
    Feed(b, 5, 20);            // writer 1 -> 0, reader 0 -> 1
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(1, b.ReadIndex());
    Feed(b, 5, 30);  // writer 0 -> 1; reader 1 -> 0
    EXPECT_EQ(1, b.WriteIndex());
    EXPECT_EQ(0, b.ReadIndex());
}

TEST(PeakMeterBuffer, DecayTravelsWithTheWriter) {
    APeakMeterBuffer b(3, 4);
    b.SetDecay(16384);
    EXPECT_EQ(16384, b.GetDecay());  // reader and writer both at meter 0
    Feed(b, 4, 1);
    EXPECT_EQ(1, b.Fetch());  // reading starts; reader at 0, writer at 1
    b.SetDecay(8192);         // sets the writer's (meter 1) only
    EXPECT_EQ(16384, b.GetDecay());
    Feed(b, 4, 1);  // writer to 2 takes 8192; reader to 1
    EXPECT_EQ(8192, b.GetDecay());
    Feed(b, 4, 1);  // writer to 0 takes 8192 as well; reader to 2
    EXPECT_EQ(8192, b.GetDecay());
}

TEST(PeakMeterBuffer, UnbufferedStaysOnMeterZero) {
    APeakMeterBuffer b(4, 10);
    Feed(b, 15, 5);
    EXPECT_EQ(1, b.WriteIndex());
    b.EnableBuffering(false);  // both indices to 0 at once
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(0, b.ReadIndex());
    Feed(b, 50, 6);
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(6, b.Fetch());
    b.EnableBuffering(true);
    Feed(b, 10, 7);
    EXPECT_EQ(1, b.WriteIndex());
}

TEST(PeakMeterBuffer, SamplesPerMeterAndBlockEnds) {
    APeakMeterBuffer b(4, 10);
    Feed(b, 6, 1);
    b.SetSamplesPerMeter(8);  // not yet reached: the block goes on
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(6u, b.SampleCount());
    b.SetSamplesPerMeter(6);  // reached: the block ends now
    EXPECT_EQ(1, b.WriteIndex());
    EXPECT_EQ(0u, b.SampleCount());
    Feed(b, 6, 1);
    EXPECT_EQ(2, b.WriteIndex());
}

TEST(PeakMeterBuffer, ResetAndResize) {
    APeakMeterBuffer b(4, 2);
    Feed(b, 2, 900);
    b.Fetch();
    Feed(b, 2, 800);
    ASSERT_EQ(2, b.WriteIndex());
    b.Resize(4);  // same size: nothing changes
    EXPECT_EQ(2, b.WriteIndex());
    EXPECT_EQ(1, b.ReadIndex());
    EXPECT_EQ(800, b.Fetch());
    b.Resize(3);  // another size: peaks cleared, indices home
    EXPECT_EQ(3, b.NumMeters());
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(0, b.ReadIndex());
    EXPECT_FALSE(b.ReadingStarted());
    EXPECT_EQ(0, b.Fetch());
    Feed(b, 5, 40);
    b.Reset();
    EXPECT_EQ(0, b.WriteIndex());
    EXPECT_EQ(0u, b.SampleCount());
    EXPECT_EQ(0, b.Fetch());
    b.Resize(0);  // a ring keeps at least one meter
    EXPECT_EQ(1, b.NumMeters());
    Feed(b, 3, 12);
    EXPECT_EQ(12, b.Fetch());
}

TEST(PeakMeterBuffer, CopiesPointIntoTheirOwnRing) {
    APeakMeterBuffer b(3, 2);
    Feed(b, 2, 10);
    b.Fetch();
    Feed(b, 2, 20);
    APeakMeterBuffer copy(b);
    EXPECT_EQ(b.WriteIndex(), copy.WriteIndex());
    EXPECT_EQ(b.ReadIndex(), copy.ReadIndex());
    EXPECT_TRUE(copy.ReadingStarted());
    b.Reset();  // the copy's meters are its own
    EXPECT_EQ(20, copy.Fetch());
    APeakMeterBuffer assigned(7, 1);
    assigned = copy;
    APeakMeterBuffer& self = assigned;
    assigned = self;  // self-assignment keeps the meters
    EXPECT_EQ(3, assigned.NumMeters());
    Feed(assigned, 2, 300);  // block into meter 2, which the reader then reads
    Feed(copy, 2, 5);
    EXPECT_EQ(2, assigned.ReadIndex());
    EXPECT_EQ(300, assigned.Fetch());
    EXPECT_EQ(5, copy.Fetch());
}

TEST(PeakMeterBuffer, FloatSamplesThroughTheRing) {
    APeakMeterBuffer b(2, 3);
    b.Monitor(0.5f);
    b.Monitor(-0.25f);
    EXPECT_EQ(16384, b.Fetch());
}

}  // namespace
