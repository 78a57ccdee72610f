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
#include "PlayOptions.h"
#include "Sources.h"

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

// The programme time of a device, in seconds, from its clock.
double DeviceTimeSeconds(AAudioDev* dev, int32_t rate);

// One line naming the problem, for an error of the library, the device or the host.
std::string DescribeError(const XError& e);

// Runs the whole job; returns the exit status. Errors go to err as one line each.
int RunPlay(const PlayOptions& opts, std::ostream& out, std::ostream& err);

}  // namespace kivplay
