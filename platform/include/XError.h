// XError: the one exception type of the library, its context entries, the deferred-error
// container and the catch barrier that turns anything thrown into an XError.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "KIVExport.h"

KIV_API_BEGIN

// One context entry: a key made of a type word and a name ("int32 parNo") and its value.
struct XErrorContext {
    enum Type { kStr, kInt32, kPtr };
    std::string key;   // full key, e.g. "str parName"
    Type type = kStr;
    std::string str;   // kStr (a null string is kept as "(null)")
    int32_t i32 = 0;   // kInt32
    const void* ptr = nullptr;  // kPtr
};

class XError : public std::exception {
public:
    XError() = default;
    // Context pairs follow the code: a key ("str x", "int32 x" or "ptr x") and its value,
    // the list ended by a null pointer. The type word of the key says how the value is read.
    // The first key is a named parameter so that a code alone (`XError("CODE")`) picks the
    // constructor below instead of being ambiguous with this one.
    XError(const char* code, const char* firstKey, ...);
    explicit XError(const char* code) : iHasCode(code != nullptr), iCode(code ? code : "") {}
    static XError FromVaList(const char* code, va_list args);
    XError(const XError&) = default;
    XError& operator=(const XError&) = default;
    XError(XError&&) noexcept = default;
    XError& operator=(XError&&) noexcept = default;
    ~XError() override = default;

    // Null for an empty error.
    const char* Code() const { return iHasCode ? iCode.c_str() : nullptr; }
    bool IsEmpty() const { return !iHasCode; }
    bool Is(const char* code) const;
    const char* what() const noexcept override { return iHasCode ? iCode.c_str() : ""; }

    const std::vector<XErrorContext>& Context() const { return iContext; }
    // Looks an entry up by its full key ("int32 parNo"); null when absent.
    const XErrorContext* FindContext(const char* key) const;
    bool HasContext(const char* key) const { return FindContext(key) != nullptr; }
    // Throw std::out_of_range when the key is absent or of another type.
    int32_t ContextInt32(const char* key) const;
    const char* ContextStr(const char* key) const;
    const void* ContextPtr(const char* key) const;

    XError& AddStr(const char* name, const char* value);
    XError& AddInt32(const char* name, int32_t value);
    XError& AddPtr(const char* name, const void* value);

    // Code and context on one line, for logs.
    std::string Describe() const;

private:
    void appendContext(const char* firstKey, va_list args);

    bool iHasCode = false;
    std::string iCode;
    std::vector<XErrorContext> iContext;
};

// Raises the error (the object-core spelling: `+XError("CODE", ..., nullptr)`).
[[noreturn]] void operator+(const XError& err);
[[noreturn]] void xraisexerror(const XError& err);

// Raises an error built from a code and null-terminated context pairs (the C-style spelling;
// the library itself raises through XRaise below).
[[noreturn]] void KivRaise(const char* code, ...);

// Typed context keys: the type word is the key's type, the name what follows it, so
// XInt32{"parNo"} is the key "int32 parNo" and takes an int32_t value.
template <class T>
struct XKey {
    const char* name;
};
using XStr = XKey<const char*>;
using XInt32 = XKey<int32_t>;
using XPtr = XKey<const void*>;

namespace xerror_detail {
// An int32 entry takes int32_t, or a narrower integer that widens to it without change (as a
// variadic argument would be promoted); anything wider has to be converted where it is passed.
template <class V>
constexpr bool kFitsInt32 = std::is_integral<V>::value && !std::is_same<V, bool>::value &&
                            (std::is_same<V, int32_t>::value || sizeof(V) < sizeof(int32_t));

inline void addPairs(XError&) {}

template <class V, class... Rest>
KIV_LOCAL void addPairs(XError& err, XInt32 key, V value, Rest&&... rest);
template <class V, class... Rest>
KIV_LOCAL void addPairs(XError& err, XStr key, const V& value, Rest&&... rest);
template <class V, class... Rest>
KIV_LOCAL void addPairs(XError& err, XPtr key, V value, Rest&&... rest);

template <class V, class... Rest>
void addPairs(XError& err, XInt32 key, V value, Rest&&... rest) {
    static_assert(kFitsInt32<V>, "an int32 context entry takes an int32_t");
    err.AddInt32(key.name, static_cast<int32_t>(value));
    addPairs(err, std::forward<Rest>(rest)...);
}
template <class V, class... Rest>
void addPairs(XError& err, XStr key, const V& value, Rest&&... rest) {
    static_assert(std::is_convertible<const V&, const char*>::value, "a str context entry takes a C string");
    err.AddStr(key.name, value);
    addPairs(err, std::forward<Rest>(rest)...);
}
template <class V, class... Rest>
void addPairs(XError& err, XPtr key, V value, Rest&&... rest) {
    static_assert(std::is_pointer<V>::value || std::is_null_pointer<V>::value, "a ptr context entry takes a pointer");
    err.AddPtr(key.name, static_cast<const void*>(value));
    addPairs(err, std::forward<Rest>(rest)...);
}
}  // namespace xerror_detail

// The error with code and the context pairs (typed key, value), in their order: the same
// XError the C-style spellings build from "int32 name", value, ..., nullptr. A value of the
// wrong type, or a key without a value, does not compile.
template <class... Pairs>
KIV_LOCAL XError XErrorWith(const char* code, Pairs&&... pairs) {
    static_assert(sizeof...(Pairs) % 2 == 0, "context entries come as key, value pairs");
    XError err(code);
    xerror_detail::addPairs(err, std::forward<Pairs>(pairs)...);
    return err;
}

// Raises XErrorWith(code, pairs...): XRaise("KIV_DEVPAR_NOSUPPORT", XInt32{"parNo"}, par).
template <class... Pairs>
[[noreturn]] KIV_LOCAL void XRaise(const char* code, Pairs&&... pairs) {
    throw XErrorWith(code, std::forward<Pairs>(pairs)...);
}

// Logging of caught errors as core events; each writes one line through the core-event sink.
void xLogCaughtXErrorAsCoreEvent(const XError& err, const char* file, int line);
void xLogCaughtStdExceptionAsCoreEvent(const std::exception& e, const char* file, int line);
void xLogCaughtUnknownExceptionAsCoreEvent(const char* file, int line);
// Called after a non-XError exception was converted; counts them (see XNonXraiseCount).
void xHandleNonXraiseException();
int64_t XNonXraiseCount();

// Replaceable sink of core-event lines; null restores the default (standard error).
using XCoreEventSink = void (*)(const char* line);
XCoreEventSink XSetCoreEventSink(XCoreEventSink sink);

extern const char* const kXSeriousErrorCode;  // code given to anything not an exception

// Catch barrier. Call inside a catch (...) block: converts the current exception as the
// catch convention says, logs it with file and line, and returns it.
XError XErrorFromCurrentException(const char* file, int line);

// Runs fn; returns an empty XError when it returned normally, else the converted error.
template <class Fn>
XError XCatchBarrier(const char* file, int line, Fn&& fn) {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        return XErrorFromCurrentException(file, line);
    }
    return XError();
}

// Holds at most one error.
class ExceptionContainer {
public:
    bool IsHolding() const { return iHolding; }
    void Hold(const XError& err) {
        iError = err;
        iHolding = true;
    }
    const char* Code() const { return iHolding ? iError.Code() : nullptr; }
    const XError* Held() const { return iHolding ? &iError : nullptr; }
    void Clear() {
        iHolding = false;
        iError = XError();
    }
    void RaiseIfHolding() const {
        if (iHolding) xraisexerror(iError);
    }

private:
    bool iHolding = false;
    XError iError;
};

// The calling thread's current error, set for a scope by StSetCurrentException.
const XError* XCurrentException();

class StSetCurrentException {
public:
    explicit StSetCurrentException(const XError* err);
    ~StSetCurrentException();
    StSetCurrentException(const StSetCurrentException&) = delete;
    StSetCurrentException& operator=(const StSetCurrentException&) = delete;

private:
    const XError* iPrevious;
};

// The saved error context of the calling thread (its current error), restored by XSetContext.
struct XContext {
    const XError* current = nullptr;
};
XContext XNewContext();
void XSetContext(const XContext& ctx);

KIV_API_END
