/*
 * Gathers failed assertions, debug text and core events in three process-wide lists behind one
 * mutex, so reports may come from more than one thread. The constructor empties the lists before
 * it swaps the recorders in, and the destructor puts the replaced handlers back. The lists outlive
 * the object, so their contents stay readable until the next Clear or construction.
 */
#include "RecordingHandlers.h"

#include <mutex>

#include "CoreServices.h"
#include "XError.h"

namespace kivtest {
namespace {
std::mutex sLock;
std::vector<AssertRecord> sAsserts;
std::vector<std::string> sDebug;
std::vector<std::string> sCore;

bool recordAssert(const char* expr, const char* file, int line) {
    std::lock_guard<std::mutex> g(sLock);
    // Null arguments become empty strings, because a std::string must not be built from a null
    // pointer.
    sAsserts.push_back({expr ? expr : "", file ? file : "", line});
    return false;  // never abort inside a test
}
void recordDebug(const char* text) {
    std::lock_guard<std::mutex> g(sLock);
    sDebug.emplace_back(text ? text : "");
}
void recordCore(const char* text) {
    std::lock_guard<std::mutex> g(sLock);
    sCore.emplace_back(text ? text : "");
}

// One slot per handler: instances must not overlap, or the second would save the recorders here in
// place of the original handlers.
FtlAssertHandler sPrevAssert;
KivPrintSink sPrevDebug;
XCoreEventSink sPrevCore;
}  // namespace

RecordingHandlers::RecordingHandlers() {
    Clear();
    sPrevAssert = SetFtlAssertHandler(recordAssert);
    sPrevDebug = SetDebugPrintSink(recordDebug);
    sPrevCore = XSetCoreEventSink(recordCore);
}

RecordingHandlers::~RecordingHandlers() {
    SetFtlAssertHandler(sPrevAssert);
    SetDebugPrintSink(sPrevDebug);
    XSetCoreEventSink(sPrevCore);
}

std::vector<AssertRecord> RecordingHandlers::Asserts() {
    std::lock_guard<std::mutex> g(sLock);
    // The copy is made under the lock, so callers can walk it while other threads append.
    return sAsserts;
}
std::vector<std::string> RecordingHandlers::DebugLines() {
    std::lock_guard<std::mutex> g(sLock);
    return sDebug;
}
std::vector<std::string> RecordingHandlers::CoreEvents() {
    std::lock_guard<std::mutex> g(sLock);
    return sCore;
}
void RecordingHandlers::Clear() {
    std::lock_guard<std::mutex> g(sLock);
    sAsserts.clear();
    sDebug.clear();
    sCore.clear();
}
bool RecordingHandlers::HasAssert(const std::string& expr) {
    for (const AssertRecord& a : Asserts())
        if (a.expr == expr) return true;
    return false;
}
bool RecordingHandlers::DebugContains(const std::string& text) {
    for (const std::string& l : DebugLines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace kivtest
