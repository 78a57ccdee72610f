// Gain segments of a frame: the default records, GetCtrlVal, clip gain, automation gain, the
// mute overrides and the merged result, on ramps, steps and reverse play.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ACtrlBiFifo.h"
#include "DeviceTestUtil.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

namespace {
constexpr int32_t kU = 0x20000000;  // unity, Q29

// A piece with equal ends is a step that holds its value; with different ends it is a ramp over
// its n samples.
ctrlValue_t seg(int32_t n, int32_t beg, int32_t end) { return ctrlValue_t{n, beg, end, {0, 0, 0, 0, 0}}; }

// A device with the given segment limit and control FIFOs of the types asked for on channel 0.
TestDevice* makeWith(std::vector<unsigned short> types, int16_t maxSegs = 8) {
    // The segment limit goes into the info before the device is made from it. Types used in these
    // tests are 1 for clip gain, 2 for automation gain, 4 for pan and 22 for the record side's
    // gain.
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 2);
    info.kivMaxSegsPerFrame = maxSegs;
    TestDevice* dev = TestDevice::MakeWith(info);
    dev->Restart();
    for (unsigned short t : types) dev->CreateBiFifo(0, 32, t, 1);
    return dev;
}

// Appends the pieces in time order. The FIFO is used without a null check, so its type must be
// among those passed to makeWith.
void give(TestDevice* dev, unsigned short type, std::vector<ctrlValue_t> segs) {
    for (const ctrlValue_t& v : segs) dev->GetCtrlFiFo(0, type)->GiveValue(v, 1);
}

struct Seg {
    int32_t start, beg, end;
};
// Works for the automation and the unified record, which share these field names. It copies just
// the first kivCount entries, so the filler slots behind them have to be checked separately.
template <class Rec>
std::vector<Seg> ramps(const Rec& r) {
    std::vector<Seg> out;
    for (int32_t i = 0; i < r.kivCount; ++i) out.push_back({r.kivStart[i], r.kivBegGain[i], r.kivEndGain[i]});
    return out;
}
// Both operators sit in the namespace of Seg, where gtest finds them by argument lookup: the first
// compares whole vectors, the second makes a failed comparison readable.
bool operator==(const Seg& a, const Seg& b) { return a.start == b.start && a.beg == b.beg && a.end == b.end; }
std::ostream& operator<<(std::ostream& o, const Seg& s) {
    return o << "{" << s.start << ", " << s.beg << ", " << s.end << "}";
}
}  // namespace

TEST(GainDefaults, VolumeAndPanRecords) {
    DeviceHolder holder(TestDevice::Make());
    holder->Restart();
    TestDevice* dev = holder.dev;
    // The longest length an int32_t can state, so a default can cover a long span as one piece.
    EXPECT_EQ(0x7FFFFFFF, dev->DefaultVol(0).numSamps);
    EXPECT_EQ(kU, dev->DefaultVol(0).begValue);
    EXPECT_EQ(kU, dev->DefaultVol(0).endValue);
    // Index 0 holds unity; the other indexes tried here, a negative one included, give silence.
    EXPECT_EQ(0, dev->DefaultVol(1).begValue);
    EXPECT_EQ(0, dev->DefaultVol(-3).endValue);
    for (int32_t format : {0, 1, 2, 8, 11}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(0x4000, dev->DefaultPan(-1, format).begValue);
        EXPECT_EQ(0x7FFFFFFF, dev->DefaultPan(-1, format).numSamps);
    }
    // Mono interleave: even channels left, odd right, for the two stereo formats.
    EXPECT_EQ(0, dev->DefaultPan(0, 0).begValue);
    EXPECT_EQ(0x8000, dev->DefaultPan(1, 1).endValue);
    // Other formats: 0x8000 from a record of each family's own.
    EXPECT_EQ(0x8000, dev->DefaultPan(0, 8).begValue);
    // These lines compare addresses, not values. Formats 8 and 9 share one record and so do 2 and
    // 10, while 2, 5 and 8 have separate ones that an equal value could not tell apart.
    EXPECT_EQ(&dev->DefaultPan(0, 8), &dev->DefaultPan(1, 9));
    EXPECT_EQ(&dev->DefaultPan(0, 2), &dev->DefaultPan(0, 10));
    EXPECT_NE(&dev->DefaultPan(0, 2), &dev->DefaultPan(0, 8));
    EXPECT_NE(&dev->DefaultPan(0, 2), &dev->DefaultPan(0, 5));
}

// GetCtrlVal joins the pieces it crosses into one record and moves the take position, so each call
// starts where the one before it stopped and their order matters.
TEST(GainSegments, CtrlValSpansRecordsInBothDirections) {
    DeviceHolder dev(makeWith({2}));
    give(dev.dev, 2, {seg(100, 0, 100), seg(100, 100, 300)});
    ACtrlBiFifo* f = dev->GetCtrlFiFo(0, kivFifoType::AutoGain);
    // 100 samples finish the first piece and 50 go halfway into the second: 100 + 200 * 50 / 100 =
    // 200.
    ctrlValue_t v = AAudioDev::GetCtrlVal(f, 150, 1);
    EXPECT_EQ(150, v.numSamps);
    EXPECT_EQ(0, v.begValue);
    EXPECT_EQ(200, v.endValue);
    v = AAudioDev::GetCtrlVal(f, 120, -1);  // back over 50 of the second and 70 of the first
    EXPECT_EQ(120, v.numSamps);
    EXPECT_EQ(30, v.begValue);
    EXPECT_EQ(200, v.endValue);
    // Asking for more than there is stops at what there is.
    v = AAudioDev::GetCtrlVal(f, 500, 1);
    // The take position was at sample 30 after the backward call, so 200 - 30 = 170 samples are
    // left.
    EXPECT_EQ(170, v.numSamps);
    EXPECT_EQ(30, v.begValue);
    EXPECT_EQ(300, v.endValue);
}

// Without a FIFO the span is one unity segment, and the unused slots are filled in as well: gains
// repeat unity and starts hold 1001, one beyond the end. A reader may thus look past kivCount
// without meeting stale data.
TEST(GainSegments, ClipGainWithoutFifoIsUnity) {
    DeviceHolder dev(makeWith({}));
    const kivClipGain_t r = AAudioDev::GetClipGain(dev.dev, 1, 1000, 1);
    EXPECT_EQ(1, r.kivCount);
    for (int i = 0; i < KIV_MAX_GAIN_SEGS; ++i) EXPECT_EQ(kU, r.kivGain[i]);
    EXPECT_EQ(0, r.kivStart[0]);
    EXPECT_EQ(1000, r.kivStart[1]);
    for (int i = 2; i <= KIV_MAX_GAIN_SEGS; ++i) EXPECT_EQ(1001, r.kivStart[i]);
    EXPECT_EQ(0, r.kivAllZero);
    // The device has two channels, so 2 is the first index out of bounds.
    EXPECT_STREQ("KIV_CHNL_BOUNDS", CatchXError([&] { AAudioDev::GetClipGain(dev.dev, 2, 10, 1); }).Code());
}

// Neighbouring pieces of equal gain become one segment. The gain that follows the frame is added
// as a segment of no length, which is why 7 then 5 gives the starts 0, 1000, 1000. When the FIFO
// ends with the frame there is nothing to add.
TEST(GainSegments, ClipGainStepsForwardAndReverse) {
    struct Case {
        const char* name;
        std::vector<ctrlValue_t> segs;
        bool fromEnd;  // play the frame in reverse from the end of the automation
        std::vector<int32_t> gains, starts;
        int32_t allZero;
    } cases[] = {
        {"three steps", {seg(300, 7, 7), seg(200, 8, 8), seg(500, 9, 9)}, false, {7, 8, 9}, {0, 300, 500, 1000}, 0},
        {"same value merges", {seg(300, 7, 7), seg(700, 7, 7)}, false, {7}, {0, 1000}, 0},
        {"the gain after the frame ends it", {seg(1000, 7, 7), seg(10, 5, 5)}, false, {7, 5}, {0, 1000, 1000}, 0},
        {"all zero", {seg(400, 0, 0), seg(600, 0, 0)}, false, {0}, {0, 1000}, 1},
        {"reverse keeps forward time order", {seg(300, 7, 7), seg(200, 8, 8), seg(500, 9, 9)}, true, {7, 8, 9},
         {0, 300, 500, 1000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHolder dev(makeWith({1}));
        give(dev.dev, 1, c.segs);
        // Reverse play takes what lies behind the position, so the position is first moved over
        // the whole automation.
        if (c.fromEnd) dev->GetCtrlFiFo(0, kivFifoType::ClipGain)->MoveTakePtr(1000, 1);
        const kivClipGain_t r = AAudioDev::GetClipGain(dev.dev, 0, 1000, c.fromEnd ? -1 : 1);
        // Stops the test on a wrong count, because the loops below index the expected lists by
        // kivCount.
        ASSERT_EQ(static_cast<int32_t>(c.gains.size()), r.kivCount);
        for (int32_t i = 0; i < r.kivCount; ++i) EXPECT_EQ(c.gains[i], r.kivGain[i]) << i;
        // Slots behind the last segment repeat its gain, and their starts lie one past the frame.
        for (int32_t i = r.kivCount; i < KIV_MAX_GAIN_SEGS; ++i) EXPECT_EQ(c.gains.back(), r.kivGain[i]);
        for (int32_t i = 0; i <= r.kivCount; ++i) EXPECT_EQ(c.starts[i], r.kivStart[i]) << i;
        for (int32_t i = r.kivCount + 1; i <= KIV_MAX_GAIN_SEGS; ++i) EXPECT_EQ(1001, r.kivStart[i]);
        EXPECT_EQ(c.allZero, r.kivAllZero);
    }
}

TEST(GainSegments, ClipGainReverseMirrorsUnevenSteps) {
    // Forward the frame's span is 100 | 600 | 300; played from its end backwards it is walked
    // 300, 600, 100 and given back in forward order.
    DeviceHolder dev(makeWith({1}));
    give(dev.dev, 1, {seg(100, 1, 1), seg(600, 2, 2), seg(300, 3, 3)});
    dev->GetCtrlFiFo(0, kivFifoType::ClipGain)->MoveTakePtr(1000, 1);
    const kivClipGain_t r = AAudioDev::GetClipGain(dev.dev, 0, 1000, -1);
    ASSERT_EQ(3, r.kivCount);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), std::vector<int32_t>(r.kivGain, r.kivGain + 3));
    // The starts are mirrored along with the gains. Reversing the gains alone would leave the
    // starts as walked, 0, 300, 900, 1000.
    EXPECT_EQ((std::vector<int32_t>{0, 100, 700, 1000}), std::vector<int32_t>(r.kivStart, r.kivStart + 4));
}

TEST(GainSegments, ClipGainSegmentLimit) {
    std::vector<ctrlValue_t> eight;
    // Eight different gains, so that no two merge and the count really reaches eight.
    for (int i = 0; i < 8; ++i) eight.push_back(seg(100, i + 1, i + 1));
    {
        // Eight segments fill the record; the end of the eighth has a slot of its own.
        DeviceHolder dev(makeWith({1}));
        give(dev.dev, 1, eight);
        give(dev.dev, 1, {seg(50, 99, 99)});  // the gain after the frame: no room, dropped
        const kivClipGain_t r = AAudioDev::GetClipGain(dev.dev, 0, 800, 1);
        EXPECT_EQ(8, r.kivCount);
        EXPECT_EQ(700, r.kivStart[7]);
        EXPECT_EQ(800, r.kivStart[8]);
        EXPECT_EQ(0, r.kivAllZero);
        EXPECT_EQ(8, r.kivGain[7]);
    }
    {
        DeviceHolder dev(makeWith({1}));
        give(dev.dev, 1, eight);
        // Here the ninth gain lies inside the 900 samples. It cannot be dropped like a gain after
        // the frame, so the call throws.
        give(dev.dev, 1, {seg(100, 99, 99)});
        EXPECT_STREQ("KIV_GAINSEG_OFLOW", CatchXError([&] { AAudioDev::GetClipGain(dev.dev, 0, 900, 1); }).Code());
    }
    {
        // The device's own limit counts too: three steps exceed 2 although the record has room for
        // eight.
        DeviceHolder dev(makeWith({1}, 2));
        give(dev.dev, 1, {seg(10, 1, 1), seg(10, 2, 2), seg(10, 3, 3)});
        EXPECT_STREQ("KIV_GAINSEG_OFLOW", CatchXError([&] { AAudioDev::GetClipGain(dev.dev, 0, 30, 1); }).Code());
    }
    {
        RecordingHandlers rec;
        // A device limit above the record's size is reported by an assert.
        DeviceHolder dev(makeWith({1}, 9));
        give(dev.dev, 1, {seg(10, 1, 1)});
        AAudioDev::GetClipGain(dev.dev, 0, 10, 1);
        EXPECT_TRUE(RecordingHandlers::HasAssert("audDev->iDevInfo.kivMaxSegsPerFrame <= KIV_MAX_GAIN_SEGS"));
    }
}

// Values inside a ramp are interpolated and truncated: 400 of 1000 samples up to unity give
// 536870912 * 0.4 = 214748364. The next 400 start from that same value, so consecutive frames join
// without a jump. When the FIFO runs dry the last value is held in a segment of its own, and a
// FIFO that was given nothing yields unity.
TEST(GainSegments, AutoGainRampsStepsAndReverse) {
    struct Case {
        const char* name;
        std::vector<ctrlValue_t> segs;
        int32_t skipFirst;  // samples moved over before the frame
        int dir;
        int32_t nSamps;
        std::vector<Seg> want;
        int32_t allZero;
    } cases[] = {
        {"ramp start", {seg(1000, 0, kU)}, 0, 1, 400, {{0, 0, 214748364}}, 0},
        {"ramp middle", {seg(1000, 0, kU)}, 400, 1, 400, {{0, 214748364, 429496729}}, 0},
        {"ramp backwards from the end", {seg(1000, 0, kU)}, 1000, -1, 400, {{0, 322122547, kU}}, 0},
        {"two ramps", {seg(200, 0, 100), seg(300, 100, 400)}, 0, 1, 500, {{0, 0, 100}, {200, 100, 400}}, 0},
        {"two ramps reverse", {seg(200, 0, 100), seg(300, 100, 400)}, 500, -1, 500,
         {{0, 0, 100}, {200, 100, 400}}, 0},
        {"steps", {seg(250, 5, 5), seg(250, 9, 9)}, 0, 1, 500, {{0, 5, 5}, {250, 9, 9}}, 0},
        {"flat pieces merge", {seg(100, 5, 5), seg(100, 5, 5)}, 0, 1, 200, {{0, 5, 5}}, 0},
        {"dry holds the last value", {seg(100, 0, 50)}, 0, 1, 300, {{0, 0, 50}, {100, 50, 50}}, 0},
        {"zero", {seg(300, 0, 0)}, 0, 1, 300, {{0, 0, 0}}, 1},
        {"nothing given", {}, 0, 1, 300, {{0, kU, kU}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHolder dev(makeWith({2}));
        give(dev.dev, 2, c.segs);
        // Places the frame inside the automation, or at its end for the reverse cases.
        if (c.skipFirst) dev->GetCtrlFiFo(0, kivFifoType::AutoGain)->MoveTakePtr(c.skipFirst, 1);
        const kivAutoGain_t r = AAudioDev::GetAutoGain(dev.dev, 0, c.nSamps, c.dir, 0);
        EXPECT_EQ(c.want, ramps(r));
        // The slot after the last segment holds the end of the frame, so a segment's length is the
        // next start less its own, the last one included.
        EXPECT_EQ(c.nSamps, r.kivStart[r.kivCount]);
        EXPECT_EQ(c.allZero, r.kivAllZero);
    }
}

TEST(GainSegments, AutoGainSidesAndLimits) {
    // Both sides get a FIFO so that reading the wrong one would show, and the limit of 2 makes
    // three steps overflow.
    DeviceHolder dev(makeWith({2, 22}, 2));
    give(dev.dev, 22, {seg(100, 3, 3)});
    // The record side reads type 22; the empty play FIFO gives unity.
    EXPECT_EQ((std::vector<Seg>{{0, 3, 3}}), ramps(AAudioDev::GetAutoGain(dev.dev, 0, 100, 1, 1)));
    EXPECT_EQ((std::vector<Seg>{{0, kU, kU}}), ramps(AAudioDev::GetAutoGain(dev.dev, 0, 100, 1, 0)));
    give(dev.dev, 2, {seg(10, 1, 1), seg(10, 2, 2), seg(10, 3, 3)});
    EXPECT_STREQ("KIV_GAINSEG_OFLOW", CatchXError([&] { AAudioDev::GetAutoGain(dev.dev, 0, 30, 1, 0); }).Code());
    // The direction must be given as 1 or -1 in these calls; 0 is refused with an error of the
    // FIFO.
    EXPECT_STREQ("AFIFO_ILL_DIRVAL", CatchXError([&] { AAudioDev::GetAutoGain(dev.dev, 0, 30, 0, 0); }).Code());
    EXPECT_STREQ("KIV_CHNL_BOUNDS", CatchXError([&] { AAudioDev::GetAutoGain(dev.dev, -1, 30, 1, 0); }).Code());
}

TEST(GainSegments, MuteOverridesRampOncePerChange) {
    RecordingHandlers rec;
    DeviceHolder dev(makeWith({4}));
    // Half of unity, so that the channel's gain can be told from the unity that the other gain
    // keeps.
    dev->SetChnlParam(0, kivChnlPar::GainA, 0x10000000);
    give(dev.dev, 4, {seg(1000, 0, 0x8000)});
    ctrlValue_t gains[2], pans[16], lfe;
    // Fills two gains, sixteen pans and the LFE value for the span. The pan comes from the FIFO
    // where there is one: 100 of 1000 samples up to 0x8000 give 3276.8, truncated to 3276.
    dev->GetOverrideGainChanges(0, 100, 1, 0, gains, pans, &lfe);
    EXPECT_EQ(0x10000000, gains[0].begValue);
    EXPECT_EQ(0x10000000, gains[0].endValue);
    EXPECT_EQ(kU, gains[1].begValue);
    EXPECT_EQ(100, gains[0].numSamps);
    EXPECT_EQ(0, pans[0].begValue);  // from the pan FIFO
    EXPECT_EQ(3276, pans[0].endValue);
    EXPECT_EQ(0x4000, pans[1].begValue);  // the static pans elsewhere
    EXPECT_EQ(0x8000, pans[2].begValue);
    EXPECT_EQ(kU, lfe.begValue);
    EXPECT_EQ(100, lfe.numSamps);

    // The steps build on each other, because a fade depends on the mute state left by the previous
    // call. Reordering them changes what is expected. In reverse the fade in is played backwards,
    // so in forward time it reads from the gain down to 0.
    struct Step {
        const char* name;
        int32_t mute;
        int dir;
        int32_t beg, end;
        bool printed;
    } steps[] = {
        {"switched on: fade out", 1, 1, 0x10000000, 0, true},
        {"held", 1, 1, 0, 0, false},
        {"switched off in reverse: fade in, forward time order", 0, -1, 0x10000000, 0, true},
        {"open", 0, 1, 0x10000000, 0x10000000, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The held step looks for the same text as the step before it and expects it to be absent,
        // so the old message must go first.
        RecordingHandlers::Clear();
        dev->SetChnlParam(0, kivChnlPar::MuteA, s.mute);
        // Null is accepted for the LFE value when it is not wanted.
        dev->GetOverrideGainChanges(0, 100, s.dir, 0, gains, pans, nullptr);
        EXPECT_EQ(s.beg, gains[0].begValue);
        EXPECT_EQ(s.end, gains[0].endValue);
        EXPECT_EQ(s.printed, RecordingHandlers::DebugContains(std::string("Mute 0 chagned from ") +
                                                               (s.mute ? "0 to 1" : "1 to 0")));
        // Mute A leaves the second gain alone.
        EXPECT_EQ(kU, gains[1].begValue);
    }
}

// Switching the mute on stores the gain of that moment. The change to 0x04000000 afterwards does
// not move the start of the fade, which would otherwise jump at the beginning of the span.
TEST(GainSegments, MuteFadeStartsFromTheGainHeldAtSwitchOn) {
    DeviceHolder dev(makeWith({}));
    dev->SetChnlParam(1, kivChnlPar::GainB, 0x08000000);
    dev->SetChnlParam(1, kivChnlPar::MuteB, 1);  // holds 0x08000000
    dev->SetChnlParam(1, kivChnlPar::GainB, 0x04000000);
    ctrlValue_t gains[2], pans[16];
    // Channel 1 on the record side; the B parameters come back in gains[1].
    dev->GetOverrideGainChanges(1, 64, 1, 1, gains, pans, nullptr);
    EXPECT_EQ(0x08000000, gains[1].begValue);
    EXPECT_EQ(0, gains[1].endValue);
    EXPECT_EQ(0x4000, pans[0].begValue);  // record pans: channel parameters 42-57
    EXPECT_EQ(0x8000, pans[2].begValue);
}

TEST(GainSegments, UnifiedMergesClipAutoAndStaticGain) {
    DeviceHolder dev(makeWith({1, 2}));
    give(dev.dev, 1, {seg(500, kU / 2, kU / 2), seg(500, kU, kU)});
    give(dev.dev, 2, {seg(1000, 0, kU)});
    kivUnifiedGain_t u;
    // The span starts at 100, and the starts in the result are shifted by that much.
    dev->GetUnifiedGainChanges(&u, 0, 100, 1000, 1, 0);
    // The clip step at 500 splits the automation ramp. Up to there the ramp reaches kU / 2 and the
    // clip gain halves it to kU / 4; from there the clip gain is unity and the ramp runs from kU /
    // 2 to kU. The jump at 600 is the clip step itself.
    EXPECT_EQ((std::vector<Seg>{{100, 0, kU / 4}, {600, kU / 2, kU}}), ramps(u));
    EXPECT_EQ(1100, u.kivStart[2]);
    // The filler slots are shifted as well: end 1100 plus 1.
    EXPECT_EQ(1101, u.kivStart[3]);
    EXPECT_EQ(0, u.kivAllZero);
    EXPECT_EQ(0x4000, u.kivBegPan[0]);
    EXPECT_EQ(kU, u.kivEndLfe);
}

TEST(GainSegments, UnifiedStaticGainMuteAndRecordSide) {
    {
        // Half the static gain scales the automation; a mute switched on fades it to 0.
        DeviceHolder dev(makeWith({2}));
        give(dev.dev, 2, {seg(1000, kU, kU)});
        // The fade starts at unity automation times half static gain, kU / 2, and ends at 0 with
        // the mute.
        dev->SetChnlParam(0, kivChnlPar::GainA, kU / 2);
        dev->SetChnlParam(0, kivChnlPar::MuteA, 1);
        kivUnifiedGain_t u;
        dev->GetUnifiedGainChanges(&u, 0, 0, 1000, 1, 0);
        EXPECT_EQ((std::vector<Seg>{{0, kU / 2, 0}}), ramps(u));
        // An empty span is accepted between two real ones.
        dev->GetUnifiedGainChanges(&u, 0, 0, 0, 1, 0);
        dev->GetUnifiedGainChanges(&u, 0, 0, 10, 1, 0);
        // The fade is not run a second time: the mute is now held, so the whole span is 0 and the
        // all-zero flag is set.
        EXPECT_EQ((std::vector<Seg>{{0, 0, 0}}), ramps(u));
        EXPECT_EQ(1, u.kivAllZero);
    }
    {
        // The record side has no clip gain and reads its own gain FIFO.
        DeviceHolder dev(makeWith({1, 22}));
        // A clip gain of zero would silence the result if the record side read it.
        give(dev.dev, 1, {seg(100, 0, 0)});
        give(dev.dev, 22, {seg(100, kU / 2, kU / 2)});
        kivUnifiedGain_t u;
        dev->GetUnifiedGainChanges(&u, 0, 0, 100, 1, 1);
        EXPECT_EQ((std::vector<Seg>{{0, kU / 2, kU / 2}}), ramps(u));
    }
    {
        // Breakpoints of both lists beyond the limit overflow.
        DeviceHolder dev(makeWith({1, 2}, 3));
        // The clip gain changes at 50 and the automation at 25, so the merged list starts segments
        // at 0, 25 and 50. The products 1, 1/2 and 1/4 differ, so none of them merge.
        give(dev.dev, 1, {seg(50, kU, kU), seg(50, kU / 2, kU / 2)});
        give(dev.dev, 2, {seg(25, kU, kU), seg(75, kU / 2, kU / 2)});
        kivUnifiedGain_t u;
        dev->GetUnifiedGainChanges(&u, 0, 0, 100, 1, 0);
        EXPECT_EQ(3, u.kivCount);
        // The same data with a limit of 2: each list alone has two segments and fits, but the
        // three merged ones do not.
        DeviceHolder dev2(makeWith({1, 2}, 2));
        give(dev2.dev, 1, {seg(50, kU, kU), seg(50, kU / 2, kU / 2)});
        give(dev2.dev, 2, {seg(25, kU, kU), seg(75, kU / 2, kU / 2)});
        EXPECT_STREQ("KIV_GAINSEG_OFLOW", CatchXError([&] { dev2->GetUnifiedGainChanges(&u, 0, 0, 100, 1, 0); }).Code());
    }
}

TEST(GainSegments, SpansWhoseSlotsLeave32BitsAreRefusedBeforeAnyTake) {
    // The slots past the last segment hold the span's end + 1, shifted by the frame offset in
    // the unified record: those must fit 32 bits, or nothing is taken.
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    // With a span of 100 the last start that fits is INT32_MAX - 101, since start + 100 + 1 is
    // then exactly INT32_MAX. A negative span moves the lower bound instead: with -5 the start
    // must be at least INT32_MIN + 5.
    struct Case {
        const char* name;
        int which;  // 0 clip gain, 1 automation gain, 2 unified
        int32_t start, nSamps;
        const char* valName;  // null: accepted
        int32_t minVal, maxVal;
    };
    const Case cases[] = {
        {"clip gain, INT32_MAX samples", 0, 0, kMax, "nSamps", kMin, kMax - 1},
        {"clip gain, one less fits", 0, 0, kMax - 1, nullptr, 0, 0},
        {"automation gain, INT32_MAX samples", 1, 0, kMax, "nSamps", kMin, kMax - 1},
        {"unified, INT32_MAX samples", 2, 5, kMax, "nSamps", kMin, kMax - 1},
        {"unified, start near the top", 2, kMax - 100, 100, "start", kMin, kMax - 101},
        {"unified, start at the last that fits", 2, kMax - 101, 100, nullptr, 0, 0},
        {"unified, lowest start", 2, kMin, 100, nullptr, 0, 0},
        {"unified, negative span below the bottom", 2, kMin, -5, "start", kMin + 5, kMax - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHolder dev(makeWith({1, 2}));
        // One piece as long as the largest span, so a refusal cannot come from too little data.
        give(dev.dev, 1, {seg(kMax, 7, 7)});
        give(dev.dev, 2, {seg(kMax, kU, kU)});
        kivUnifiedGain_t u;
        // CatchXError hands back an empty error when nothing was thrown, which is how the accepted
        // cases are told from the refused ones.
        const XError e = CatchXError([&] {
            if (c.which == 0) AAudioDev::GetClipGain(dev.dev, 0, c.nSamps, 1);
            if (c.which == 1) AAudioDev::GetAutoGain(dev.dev, 0, c.nSamps, 1, 0);
            if (c.which == 2) dev->GetUnifiedGainChanges(&u, 0, c.start, c.nSamps, 1, 0);
        });
        if (!c.valName) {
            EXPECT_TRUE(e.IsEmpty()) << e.Describe();
            if (c.which == 2) {
                EXPECT_EQ(c.start, u.kivStart[0]);
                // The accepted unified cases both span 100 samples, hence the fixed 100 and 101.
                EXPECT_EQ(c.start + 100, u.kivStart[1]);
                EXPECT_EQ(c.start + 101, u.kivStart[KIV_MAX_GAIN_SEGS]);
            }
            continue;
        }
        // A wrong code ends the test here, before the context fields that belong to this error are
        // read.
        ASSERT_STREQ("CORE_INTEGER_OUT_OF_RANGE", e.Code());
        EXPECT_STREQ("AAudioDev", e.ContextStr("str className"));
        // The error names the method that was called, so a unified call is refused under its own
        // name and not that of a clip or automation call.
        EXPECT_STREQ(c.which == 0 ? "GetClipGain" : c.which == 1 ? "GetAutoGain" : "GetUnifiedGainChanges",
                     e.ContextStr("str methodName"));
        EXPECT_STREQ(c.valName, e.ContextStr("str valName"));
        // The value reported is the argument at fault: the start in the cases named for it,
        // otherwise the sample count.
        EXPECT_EQ(std::string(c.valName) == "start" ? c.start : c.nSamps, e.ContextInt32("int32 val"));
        EXPECT_EQ(c.minVal, e.ContextInt32("int32 minVal"));
        EXPECT_EQ(c.maxVal, e.ContextInt32("int32 maxVal"));
        // Nothing was taken from either FIFO.
        EXPECT_EQ(kMax, dev->GetCtrlFiFo(0, kivFifoType::ClipGain)->MaxTakeReq(1));
        // The full length can still be taken. A check made after the first take would have left
        // less, and the caller could not repeat the call with a shorter span.
        EXPECT_EQ(kMax, dev->GetCtrlFiFo(0, kivFifoType::AutoGain)->MaxTakeReq(1));
    }
}
