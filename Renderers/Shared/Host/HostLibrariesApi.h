// Symbol visibility of the host libraries' shared library.
#pragma once

#if defined(_WIN32)
#if defined(HOSTLIBRARIES_BUILDING)
#define HOSTLIB_API __declspec(dllexport)
#else
#define HOSTLIB_API __declspec(dllimport)
#endif
#else
#define HOSTLIB_API __attribute__((visibility("default")))
#endif
