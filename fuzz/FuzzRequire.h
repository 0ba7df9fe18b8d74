#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the run on a broken invariant, naming it, so that libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                                    \
    ((condition) ? void(0) : FuzzInvariantBroken(#condition, __FILE__, __LINE__))

[[noreturn]] inline void FuzzInvariantBroken(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}
