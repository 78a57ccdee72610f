// kivplay: the command-line host that plays audio through the library and the file device.
#include <iostream>

#include "Player.h"
#ifdef KIVPLAY_WITH_JACK
#include "JackPlay.h"
#endif
#include "PlayOptions.h"

int main(int argc, char** argv) {
    kivplay::PlayOptions opts;
    const kivplay::ParseOutcome parsed = kivplay::ParsePlayOptions(argc, argv, opts, std::cout, std::cerr);
    if (!parsed.run) return parsed.exitCode;
    kivplay::InstallInterruptHandler();
#ifdef KIVPLAY_WITH_JACK
    if (opts.jack) return kivplay::RunJackPlay(opts, std::cout, std::cerr);
#else
    if (opts.jack) {
        std::cerr << "kivplay: error: this kivplay was built without JACK\n";
        return kivplay::kExitFailed;
    }
#endif
    return kivplay::RunPlay(opts, std::cout, std::cerr);
}
