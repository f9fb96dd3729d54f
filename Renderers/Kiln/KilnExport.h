// The one export macro of the plug-in: only the three entry points carry it.
#pragma once

#if defined(_WIN32)
#define KILN_EXPORT __declspec(dllexport)
#else
#define KILN_EXPORT __attribute__((visibility("default")))
#endif
