// kivplay: the command-line host that plays audio through the library and the file device.
#include <iostream>

#include "Player.h"
#include "PlayOptions.h"

int main(int argc, char** argv) {
    kivplay::PlayOptions opts;
    const kivplay::ParseOutcome parsed = kivplay::ParsePlayOptions(argc, argv, opts, std::cout, std::cerr);
    if (!parsed.run) return parsed.exitCode;
    kivplay::InstallInterruptHandler();
    return kivplay::RunPlay(opts, std::cout, std::cerr);
}
