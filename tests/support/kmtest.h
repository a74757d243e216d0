#pragma once
// One test program per area: each tst_<name>.cpp registers its test class under <name>'s file
// stem with KM_TEST, and the shared main runs the class that CTest names.

#include <QObject>
#include <functional>

class QCoreApplication;

namespace km::test {

using TestFactory = std::function<QObject *()>;

bool registerTest(const char *stem, TestFactory factory);

// A test program whose tests need another application object (a GUI one) registers the
// function that makes it; without one, main makes a QCoreApplication.
using ApplicationMaker = QCoreApplication *(*)(int &argc, char **argv);
bool registerApplication(ApplicationMaker maker);

} // namespace km::test

#define KM_TEST(Class, stem) \
    static const bool km_registered_##Class = ::km::test::registerTest(stem, [] { return new Class; });
