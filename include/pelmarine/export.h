// Marks what the shared library exports; everything else in it is hidden.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define PELMARINE_API __attribute__((visibility("default")))
#else
#define PELMARINE_API
#endif
