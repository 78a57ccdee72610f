// Small helpers the host's play jobs share: reading an error's context, sleeping, and the sink
// that silences the library's log of the errors the host reports itself.
#pragma once

#include <cstdint>

class XError;

namespace kivplay {

// The string (or 32-bit integer) context entry key of e; "" (or 0) when it has none of that type.
const char* ctxStr(const XError& e, const char* key);
int32_t ctxInt(const XError& e, const char* key);

void sleepMs(int ms);

// A core event sink that drops every event: the library logs each error it catches on the
// interrupt path, and the host reports the one that matters itself, in one line.
void dropCoreEvent(const char*);

}  // namespace kivplay
