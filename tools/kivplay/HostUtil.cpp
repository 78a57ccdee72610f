// Small helpers the host's play jobs share.
#include "HostUtil.h"

#include <time.h>

#include "XError.h"

namespace kivplay {

const char* ctxStr(const XError& e, const char* key) {
    const XErrorContext* c = e.FindContext(key);
    return c && c->type == XErrorContext::kStr ? c->str.c_str() : "";
}

int32_t ctxInt(const XError& e, const char* key) {
    const XErrorContext* c = e.FindContext(key);
    return c && c->type == XErrorContext::kInt32 ? c->i32 : 0;
}

// The time is split because nanosleep takes fewer than 1000000000 ns in its second field: 1500 ms
// becomes 1 s and 500000000 ns. A signal can end the sleep early.
void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void dropCoreEvent(const char*) {}

}  // namespace kivplay
