#pragma once
// One test program per area: each tst_<name>.cpp registers its test class under <name>'s file
// stem with KM_TEST, and the shared main runs the class that CTest names.

#include <QObject>
#include <functional>

namespace km::test {

using TestFactory = std::function<QObject *()>;

bool registerTest(const char *stem, TestFactory factory);

} // namespace km::test

#define KM_TEST(Class, stem) \
    static const bool km_registered_##Class = ::km::test::registerTest(stem, [] { return new Class; });
