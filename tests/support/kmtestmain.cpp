#include "kmtest.h"

#include <QCoreApplication>
#include <QtTest/QtTest>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace km::test {

static std::map<std::string, TestFactory> &registry()
{
    static std::map<std::string, TestFactory> tests;
    return tests;
}

bool registerTest(const char *stem, TestFactory factory)
{
    registry()[stem] = std::move(factory);
    return true;
}

} // namespace km::test

// Usage: km_test_<area> [stem [Qt Test options...]]. Without a stem every class runs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto &tests = km::test::registry();
    if (argc >= 2 && argv[1][0] != '-') {
        const auto it = tests.find(argv[1]);
        if (it == tests.end()) {
            std::fprintf(stderr, "no test registered as \"%s\"\n", argv[1]);
            return 2;
        }
        std::unique_ptr<QObject> test(it->second());
        argv[1] = argv[0];
        return QTest::qExec(test.get(), argc - 1, argv + 1);
    }
    int failed = 0;
    for (const auto &[stem, factory] : tests) {
        std::unique_ptr<QObject> test(factory());
        failed += QTest::qExec(test.get(), argc, argv) != 0;
    }
    return failed;
}
