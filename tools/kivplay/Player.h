// The host's play job: inputs opened and converted, the channel layout, the device set up and
// fed, the transport driven, progress shown, the output put in place, the summary printed.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "Feeder.h"
#include "KIVFilterDesign.h"
#include "KIVMixEngine.h"
#include "PlayOptions.h"
#include "Sources.h"
#include "TerminalView.h"

class AAudioDev;
class XError;

namespace kivplay {

// Exit statuses besides 0 and kExitUsage.
constexpr int kExitFailed = 1;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Set by the signal handler; the play loop stops the device cleanly when it sees it.
extern std::atomic<bool> gInterruptRequested;
void InstallInterruptHandler();

// How the device channels map onto the output buses.
struct ChannelLayout {
    int32_t buses = 2;
    std::vector<ChannelFeed> feeds;  // one per device channel
    std::vector<int32_t> bus;        // first bus of each device channel
    std::vector<uint8_t> panned;     // panned over bus and bus + 1
};
// Mono inputs alone play to one bus (two with --pan); mono and stereo inputs play to two,
// panned; inputs with more channels play straight, channel c to bus c.
ChannelLayout PlanLayout(const std::vector<Source*>& sources, const PlayOptions& opts, bool programme,
                         std::string& why);

// Everything a play job needs before a device exists: the opened and converted inputs, the
// device rate, the channel layout, the lengths (in output samples and source frames), the
// automation plan, the equaliser sections, the gain (Q29) and the speed (8.24).
struct PlayJob {
    int32_t rate = 0;
    std::vector<std::unique_ptr<Source>> sources;
    ChannelLayout layout;
    int64_t total = 0;  // output samples
    FeedPlan plan;
    std::vector<kivFilterDesign_t> eq;
    int32_t gainQ29 = 0x20000000;
    int32_t speed = 0x1000000;
    int32_t frame = 1024;
};
// Opens the inputs and works the job out; false with why set (one line) when it cannot.
bool PrepareJob(const PlayOptions& opts, PlayJob& job, std::string& why);
// Routes, equaliser, channel gains and speed of the job, on any device with a mix engine.
void SetUpDevice(AAudioDev* dev, KIVMixEngine& engine, const PlayJob& job);
// Creates the FIFOs and starts the feeder, waits for the preload, then arms and plays.
std::unique_ptr<Feeder> StartTransport(AAudioDev* dev, const PlayJob& job);

// The engine's meters since the last reading, for the terminal view.
void ReadMeters(KIVMixEngine& engine, MeterReading& m);

// The device's player clock (GetClock), when the device has one: started at the device's
// position once it plays, with the job's speed as its play rate; stopped with the device.
void StartDeviceClock(AAudioDev* dev, const PlayJob& job);
void StopDeviceClock(AAudioDev* dev);
// Seconds played, from the device's clock; without a clock, from the device's sample
// position as the clock would work it out.
double DeviceTimeSeconds(AAudioDev* dev, const PlayJob& job);
double DevicePositionSeconds(AAudioDev* dev, const PlayJob& job);

// One line naming the problem, for an error of the library, the device or the host.
std::string DescribeError(const XError& e);

// Runs the whole job; returns the exit status. Errors go to err as one line each.
int RunPlay(const PlayOptions& opts, std::ostream& out, std::ostream& err);

}  // namespace kivplay
