// What the shared library exports: the library is built with hidden visibility, and only what
// the headers of include/ and platform/include/ declare is visible to its users. Each of those
// headers puts its declarations (not its #includes) between KIV_API_BEGIN and KIV_API_END;
// KIV_API marks a single declaration elsewhere.
#pragma once

#define KIV_API __attribute__((visibility("default")))
#define KIV_API_BEGIN _Pragma("GCC visibility push(default)")
#define KIV_API_END _Pragma("GCC visibility pop")

// Function templates of the public headers that every caller instantiates for its own argument
// types (the typed raise helpers): each library or program keeps its own copies, so they are
// never part of the exported interface.
#define KIV_LOCAL [[gnu::visibility("hidden")]]
