#include "kmtest.h"

#include <QCoreApplication>
#include <QtTest/QtTest>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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
    const char *stem = argc >= 2 && argv[1][0] != '-' ? argv[1] : nullptr;

    // Tests capture the program's standard output, so Qt Test reports on a copy of it.
    std::vector<char *> args {argv[0]};
    for (int i = stem ? 2 : 1; i < argc; ++i)
        args.push_back(argv[i]);
    bool hasOutput = false;
    for (int i = 1; i < argc; ++i)
        hasOutput = hasOutput || std::strcmp(argv[i], "-o") == 0;
    static char outputFlag[] = "-o";
    static char outputTarget[64];
    if (!hasOutput) {
        std::snprintf(outputTarget, sizeof outputTarget, "/dev/fd/%d,txt", ::dup(STDOUT_FILENO));
        args.push_back(outputFlag);
        args.push_back(outputTarget);
    }
    const int count = int(args.size());

    if (stem) {
        const auto it = tests.find(stem);
        if (it == tests.end()) {
            std::fprintf(stderr, "no test registered as \"%s\"\n", stem);
            return 2;
        }
        std::unique_ptr<QObject> test(it->second());
        return QTest::qExec(test.get(), count, args.data());
    }
    int failed = 0;
    for (const auto &[name, factory] : tests) {
        std::unique_ptr<QObject> test(factory());
        failed += QTest::qExec(test.get(), count, args.data()) != 0;
    }
    return failed;
}
