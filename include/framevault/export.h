// How the public headers mark what libframevault.so exports.
#pragma once

// A class, or a member function, with C++ linkage.
#define FV_EXPORT __attribute__((visibility("default")))

// A free function. Its name is not mangled, so a host may also find it with dlsym.
#define FV_API extern "C" FV_EXPORT

#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

// A character of any text at the interface: one UTF-16 code unit.
using ZaChar = char16_t;
