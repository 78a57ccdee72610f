// A program outside the tree that links the installed library through its public headers.
#include <KIVAudio.h>

#include <cstdio>
#include <cstring>

int main() {
    Packed24BitSample s(8388608);
    if (static_cast<int32_t>(s) != -8388608) return 1;
    try {
        +XError("CONSUMER_CHECK", "int32 value", 7, nullptr);
    } catch (const XError& e) {
        if (std::strcmp(e.Code(), "CONSUMER_CHECK") != 0 || e.ContextInt32("int32 value") != 7) return 2;
    }
    if (std::strcmp(AAudioDev::sKivDevparamNames[6], "KIV_DEVPAR_SAMPLEPOS") != 0) return 3;
    std::printf("consumer ok\n");
    return 0;
}
