// kivplay --jack: the play job through the JACK device module, live.
#pragma once

#include <iosfwd>
#include <string>

#include "PlayOptions.h"

class XError;

namespace kivplay {

// One line naming the problem, for the JACK module's errors and everything DescribeError knows.
std::string DescribeJackError(const XError& e);

// Runs the job through the JACK server; returns the exit status (0, kExitFailed or
// kExitInterrupted). Errors go to err as one line each.
int RunJackPlay(const PlayOptions& opts, std::ostream& out, std::ostream& err);

}  // namespace kivplay
