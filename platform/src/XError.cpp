// XError, its raising calls, the catch barrier and the thread's current error.
#include "XError.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// Builds errors from an optional code and an ordered list of typed context values, throws them,
// and turns caught exceptions back into such errors. The variadic calls and the Add methods fill
// one list, which the typed getters and Describe read. XErrorFromCurrentException reports what it
// caught as one text line to a process-wide sink, or to stderr if none is set. Separately, each
// thread keeps a borrowed pointer to its current error.
const char* const kXSeriousErrorCode =
    "A serious error has occurred!\nIt is recommended that you restart the application immediately.";

namespace {
std::atomic<XCoreEventSink> sCoreEventSink{nullptr};
std::atomic<int64_t> sNonXraiseCount{0};
thread_local const XError* tCurrent = nullptr;

void emitCoreEvent(const std::string& line) {
    // Loaded once, so a sink cleared by another thread between the test and the call cannot lead
    // to a call through null.
    XCoreEventSink sink = sCoreEventSink.load();
    if (sink) {
        sink(line.c_str());
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

bool startsWith(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
}  // namespace

XError::XError(const char* code, const char* firstKey, ...) : iHasCode(code != nullptr), iCode(code ? code : "") {
    va_list args;
    va_start(args, firstKey);
    appendContext(firstKey, args);
    va_end(args);
}

XError XError::FromVaList(const char* code, va_list args) {
    XError err(code);
    err.appendContext(va_arg(args, const char*), args);
    return err;
}

void XError::appendContext(const char* firstKey, va_list args) {
    // Pairs until a null key. The type word decides how the value was passed.
    for (const char* key = firstKey; key; key = va_arg(args, const char*)) {
        XErrorContext e;
        e.key = key;
        // The prefix includes the space: "int32 parNo" followed by 7 becomes a kInt32 entry
        // holding 7. A key without a known type word falls to the last branch, so its value must
        // be a C string.
        if (startsWith(key, "int32 ")) {
            e.type = XErrorContext::kInt32;
            e.i32 = va_arg(args, int32_t);
        } else if (startsWith(key, "ptr ")) {
            e.type = XErrorContext::kPtr;
            e.ptr = va_arg(args, const void*);
        } else {
            e.type = XErrorContext::kStr;
            const char* s = va_arg(args, const char*);
            e.str = s ? s : "(null)";
        }
        iContext.push_back(std::move(e));
    }
}

// Compares the text, not the pointers. An error raised without a code matches nothing.
bool XError::Is(const char* code) const {
    return iHasCode && code && iCode == code;
}

// Keys are stored with their type word, so AddInt32("parNo", 5) is found as "int32 parNo", not
// "parNo". With duplicate keys the first one added wins. The result points into this error's own
// list.
const XErrorContext* XError::FindContext(const char* key) const {
    for (const XErrorContext& e : iContext) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// A missing key or another type throws std::out_of_range, so a stored 0 cannot be confused with an
// absent value.
int32_t XError::ContextInt32(const char* key) const {
    const XErrorContext* e = FindContext(key);
    if (!e || e->type != XErrorContext::kInt32) throw std::out_of_range(std::string("no int32 context ") + key);
    return e->i32;
}

const char* XError::ContextStr(const char* key) const {
    const XErrorContext* e = FindContext(key);
    if (!e || e->type != XErrorContext::kStr) throw std::out_of_range(std::string("no str context ") + key);
    return e->str.c_str();
}

const void* XError::ContextPtr(const char* key) const {
    const XErrorContext* e = FindContext(key);
    if (!e || e->type != XErrorContext::kPtr) throw std::out_of_range(std::string("no ptr context ") + key);
    return e->ptr;
}

// Returns the same error, so a handler holding it by reference can add context and rethrow it with
// the additions.
XError& XError::AddStr(const char* name, const char* value) {
    XErrorContext e;
    e.key = std::string("str ") + name;
    e.type = XErrorContext::kStr;
    e.str = value ? value : "(null)";
    iContext.push_back(std::move(e));
    return *this;
}

XError& XError::AddInt32(const char* name, int32_t value) {
    XErrorContext e;
    e.key = std::string("int32 ") + name;
    e.type = XErrorContext::kInt32;
    e.i32 = value;
    iContext.push_back(std::move(e));
    return *this;
}

XError& XError::AddPtr(const char* name, const void* value) {
    XErrorContext e;
    e.key = std::string("ptr ") + name;
    e.type = XErrorContext::kPtr;
    e.ptr = value;
    iContext.push_back(std::move(e));
    return *this;
}

// Code "E" with int32 parNo 12 gives "E; int32 parNo = 12".
std::string XError::Describe() const {
    std::string out = iHasCode ? iCode : std::string("(no code)");
    for (const XErrorContext& e : iContext) {
        out += "; ";
        out += e.key;
        out += " = ";
        char buf[40];
        switch (e.type) {
            case XErrorContext::kStr: out += e.str; break;
            case XErrorContext::kInt32:
                std::snprintf(buf, sizeof buf, "%d", e.i32);
                out += buf;
                break;
            case XErrorContext::kPtr:
                std::snprintf(buf, sizeof buf, "%p", e.ptr);
                out += buf;
                break;
        }
    }
    return out;
}

// Throws a copy, so the operand may be a temporary.
void operator+(const XError& err) { throw err; }

void xraisexerror(const XError& err) { throw err; }

void KivRaise(const char* code, ...) {
    va_list args;
    va_start(args, code);
    XError err = XError::FromVaList(code, args);
    va_end(args);
    throw err;
}

void xLogCaughtXErrorAsCoreEvent(const XError& err, const char* file, int line) {
    emitCoreEvent("caught XError " + err.Describe() + " at " + (file ? file : "?") + ":" + std::to_string(line));
}

void xLogCaughtStdExceptionAsCoreEvent(const std::exception& e, const char* file, int line) {
    emitCoreEvent(std::string("caught std::exception ") + e.what() + " at " + (file ? file : "?") + ":" +
                  std::to_string(line));
}

void xLogCaughtUnknownExceptionAsCoreEvent(const char* file, int line) {
    emitCoreEvent(std::string("caught unknown exception at ") + (file ? file : "?") + ":" + std::to_string(line));
}

void xHandleNonXraiseException() { sNonXraiseCount.fetch_add(1); }

int64_t XNonXraiseCount() { return sNonXraiseCount.load(); }

// Returns the previous sink so that the caller can put it back. A thread that has already loaded
// the old sink may still call it afterwards.
XCoreEventSink XSetCoreEventSink(XCoreEventSink sink) { return sCoreEventSink.exchange(sink); }

XError XErrorFromCurrentException(const char* file, int line) {
    try {
        // Rethrows to learn the type, so this must run while an exception is being handled;
        // otherwise the bare throw ends the process through std::terminate.
        throw;
    } catch (const XError& err) {
        XError copy(err);
        xLogCaughtXErrorAsCoreEvent(copy, file, line);
        return copy;
    } catch (const std::exception& e) {
        XError err = XErrorWith("std::exception", XStr{"what"}, e.what());
        xLogCaughtStdExceptionAsCoreEvent(e, file, line);
        xHandleNonXraiseException();
        return err;
    } catch (...) {
        // Nothing can be read from an unknown type, so the general message itself serves as the
        // error's code.
        XError err = XErrorWith(kXSeriousErrorCode);
        xLogCaughtUnknownExceptionAsCoreEvent(file, line);
        xHandleNonXraiseException();
        return err;
    }
}

const XError* XCurrentException() { return tCurrent; }

// Saves the old pointer before replacing it, so nested scopes unwind in order. Destroy it on the
// thread that created it, and keep the error alive until then.
StSetCurrentException::StSetCurrentException(const XError* err) : iPrevious(tCurrent) { tCurrent = err; }

StSetCurrentException::~StSetCurrentException() { tCurrent = iPrevious; }

XContext XNewContext() {
    XContext ctx;
    ctx.current = tCurrent;
    return ctx;
}

// Overwrites the calling thread's pointer without saving it. The context holds no copy of the
// error, which must outlive its use here.
void XSetContext(const XContext& ctx) { tCurrent = ctx.current; }
