#pragma once

#include <cstdio>
#include <cstdlib>

// A property that failed is a finding like a crash: libFuzzer saves the input on abort().
// (A macro, for the line number: clang 14 has no std::source_location with libstdc++ 12.)
#define KESTROVA_CHECK(holds, what)                                                         \
    do {                                                                                    \
        if (!(holds)) {                                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)
