#pragma once
// Marks the support-layer operations a component caller uses from outside the shared library:
// the factory registry, the last error, packets and version records. Everything else stays
// internal to the library.
#if defined(_WIN32)
#if defined(BUNDLEX_BUILDING)
#define PLINTO_API __declspec(dllexport)
#elif defined(BUNDLEX_STATIC)
#define PLINTO_API
#else
#define PLINTO_API __declspec(dllimport)
#endif
#else
#define PLINTO_API __attribute__((visibility("default")))
#endif
