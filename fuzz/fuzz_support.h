// What the fuzz targets share: the failure report turned into an exception, so that a failure the
// system defines (a full link register, a text past 32767 bytes) ends one input and not the
// fuzzer, and a check that aborts with a message when an invariant breaks.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/failure.h"

namespace bildfang::fuzz {

struct RunFailure {
    ErrorNumber number;
};

[[noreturn]] inline void throw_failure(ErrorNumber number, FailurePlace) {
    throw RunFailure{number};
}

inline void trap_failures() {
    static const bool installed = (set_failure_handler(&throw_failure), true);
    (void)installed;
}

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

}  // namespace bildfang::fuzz
