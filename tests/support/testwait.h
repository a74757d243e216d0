#pragma once
// Every test program's precompiled header: Qt Test, with the waits of QTRY_VERIFY and
// QTRY_COMPARE lengthened from Qt's five seconds. A check that waits for another thread, a
// peer or a window must still pass on a machine loaded to twice its cores; a wait only lasts
// that long when the check is about to fail anyway.

#include <QTest>

#include <cstdio>

namespace km::test {
inline constexpr int kTryPatienceMs = 30000;

// A duration or a rate that the machine's load decides is no test's verdict: the test prints it
// beside its goal, on standard error, and bench/test_figures.py gathers it over runs.
inline void figure(const char *what, double value, const char *unit, const char *goal, bool met)
{
    std::fprintf(stderr, "figure: %s: %.1f%s%s (goal %s): %s\n", what, value, *unit ? " " : "", unit, goal,
                 met ? "met" : "missed");
    std::fflush(stderr);
}
} // namespace km::test

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, ::km::test::kTryPatienceMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, ::km::test::kTryPatienceMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, ::km::test::kTryPatienceMs)
