#pragma once
// Every test program's precompiled header: Qt Test, with the waits of QTRY_VERIFY and
// QTRY_COMPARE lengthened from Qt's five seconds. A check that waits for another thread, a
// peer or a window must still pass on a machine loaded to twice its cores; a wait only lasts
// that long when the check is about to fail anyway.

#include <QTest>

namespace km::test {
inline constexpr int kTryPatienceMs = 30000;
}

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, ::km::test::kTryPatienceMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, ::km::test::kTryPatienceMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, ::km::test::kTryPatienceMs)
