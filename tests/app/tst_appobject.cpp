#include "kmtest.h"

#include "app/appobject.h"

#include <QTest>

#include <vector>

class TestAppObject : public QObject {
    Q_OBJECT
private slots:
    void argumentsWantWindows_data();
    void argumentsWantWindows();
};

void TestAppObject::argumentsWantWindows_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<bool>("windows");
    QTest::newRow("no arguments") << QStringList {} << true;
    QTest::newRow("a show alone") << QStringList {"show.obshow"} << false;
    QTest::newRow("video") << QStringList {"show.obshow", "--video"} << true;
    QTest::newRow("ui") << QStringList {"--ui"} << true;
    QTest::newRow("ui after a show and options") << QStringList {"show.obshow", "--fps", "40", "--ui"} << true;
    QTest::newRow("camera test with its value") << QStringList {"--camera-test=Cam"} << true;
    QTest::newRow("camera test, value apart") << QStringList {"--camera-test", "0"} << true;
    QTest::newRow("camera seconds") << QStringList {"--camera-seconds", "5"} << false;
    QTest::newRow("video windowed alone") << QStringList {"show", "--video-windowed"} << false;
    QTest::newRow("video screen alone") << QStringList {"show", "--video-screen", "1"} << false;
    QTest::newRow("video with a value") << QStringList {"show", "--video=1"} << false;
    QTest::newRow("ui page alone") << QStringList {"show", "--ui-page", "tonight"} << false;
    QTest::newRow("single dash") << QStringList {"show", "-ui"} << false;
    QTest::newRow("capitals") << QStringList {"show", "--VIDEO"} << false;
    QTest::newRow("as a value") << QStringList {"show", "--song", "--ui"} << true; // raw: judged before parsing
    QTest::newRow("list") << QStringList {"show", "--list"} << false;
    QTest::newRow("an empty argument") << QStringList {""} << false;
}

void TestAppObject::argumentsWantWindows()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, windows);
    std::vector<QByteArray> storage {QByteArrayLiteral("kelmarra-player")};
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &argument : storage)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);
    QCOMPARE(km::argumentsWantWindows(static_cast<int>(storage.size()), argv.data()), windows);
}

KM_TEST(TestAppObject, "tst_appobject")
#include "tst_appobject.moc"
