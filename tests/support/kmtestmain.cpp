#include "kmtest.h"

#include "platform/ending/tlsexit.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTest>

#include <algorithm>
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

static ApplicationMaker &applicationMaker()
{
    static ApplicationMaker maker = nullptr;
    return maker;
}

bool registerApplication(ApplicationMaker maker)
{
    applicationMaker() = maker;
    return true;
}

namespace {

// The test functions of a class, as Qt Test finds them: private slots without arguments
// that are neither data functions nor the set-up and clean-up hooks.
std::vector<std::string> testFunctions(const QObject &test)
{
    static const char *const hooks[] = {"initTestCase", "initTestCase_data", "cleanupTestCase", "init", "cleanup"};
    std::vector<std::string> names;
    const QMetaObject *meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0)
            continue;
        const std::string name = method.name().toStdString();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "_data") == 0)
            continue;
        if (std::find(std::begin(hooks), std::end(hooks), name) == std::end(hooks))
            names.push_back(name);
    }
    return names;
}

} // namespace

} // namespace km::test

// Usage: km_test_<area> [stem [--except f1,f2] [Qt Test options...]]. Without a stem every
// class runs; --except runs every function of the class but the ones named.
int main(int argc, char **argv)
{
    km::skipTlsCleanupAtExit(); // as the player does: tests end with threads that used TLS
    const km::test::ApplicationMaker maker = km::test::applicationMaker();
    std::unique_ptr<QCoreApplication> app(maker ? maker(argc, argv) : new QCoreApplication(argc, argv));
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
        // Each case keeps its own settings, caches and pictures: the cases of one program run at
        // the same time under ctest -j, and one case's clean-up must not pull a file from under
        // another (a pairing picture removed while the other case reads it back, say).
        QString ownName = QString::fromLatin1(stem);
        if (argc >= 3 && argv[2][0] != '-')
            ownName += QLatin1Char('.') + QString::fromLatin1(argv[2]);
        QCoreApplication::setApplicationName(ownName);
        std::unique_ptr<QObject> test(it->second());
        if (argc >= 4 && std::strcmp(argv[2], "--except") == 0) {
            const QList<QByteArray> excepted = QByteArray(argv[3]).split(',');
            std::vector<std::string> kept;
            for (const std::string &name : km::test::testFunctions(*test)) {
                if (!excepted.contains(QByteArray::fromStdString(name)))
                    kept.push_back(name);
            }
            if (kept.empty()) {
                std::printf("%s: every function runs as a case of its own\n", stem);
                return 0;
            }
            std::vector<char *> selected {args.front()};
            for (std::string &name : kept)
                selected.push_back(name.data());
            selected.insert(selected.end(), args.begin() + 3, args.end());
            return QTest::qExec(test.get(), int(selected.size()), selected.data());
        }
        return QTest::qExec(test.get(), count, args.data());
    }
    int failed = 0;
    for (const auto &[name, factory] : tests) {
        std::unique_ptr<QObject> test(factory());
        failed += QTest::qExec(test.get(), count, args.data()) != 0;
    }
    return failed;
}
