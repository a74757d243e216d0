#pragma once
// A benchmark main for programs that build and free large trees each iteration.

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Keeps freed memory in the process between iterations. Otherwise freeing one iteration's
// tree hands its pages back to the kernel and the next iteration mostly measures page faults,
// by an amount that depends on where the allocator happened to put the last block (and, in a
// virtual machine, on the host). Every side of a comparison runs under the same rule.
inline int runBenchmarksKeepingFreedMemory(int argc, char **argv)
{
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
