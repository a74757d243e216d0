// The web host between the app's pages and the bus: page messages nested or flat become the
// same command from source "app", "state.resync" resends the state, what is not a command is
// dropped; the start page's opacity reaches the wall once the host is wired; start and
// shutdown are safe to call in any order.

#include "kmtest.h"
#include "../stage/busrig.h"

#include "app/stagewebhost.h"

#include "stage/stagehelper.h"
#include "stage/stagehelpersetup.h"

#include <QTemporaryDir>
#include <QTest>

using km::StageJson;
using km::test::BusRig;

namespace {

km::StageHelperSetup noEngine(const QString &folder)
{
    km::StageHelperSetup setup;
    setup.appId = QStringLiteral("quiz");
    setup.engineDir = folder; // holds no pack; no program or data folder: nothing is found
    setup.sessionBase = folder;
    return setup;
}

} // namespace

class StageWebHostTest : public QObject {
    Q_OBJECT
private slots:
    void pageMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("ack");   // "none", "ok" or the refusal code
        QTest::addColumn<QString>("page");  // the page afterwards
        QTest::addColumn<int>("resends");   // whole states queued for the engine
        QTest::newRow("nested") << QByteArray(R"({"t":"bus","message":{"cmd":"page","page":"vote"}})") << "ok"
                                << "vote" << 0;
        QTest::newRow("flat") << QByteArray(R"({"t":"bus","cmd":"page","page":"vote"})") << "ok" << "vote" << 0;
        QTest::newRow("verb in t") << QByteArray(R"({"t":"bus","message":{"t":"page","page":"vote"}})") << "ok"
                                   << "vote" << 0;
        QTest::newRow("resync") << QByteArray(R"({"t":"bus","message":{"t":"state.resync"}})") << "none" << "intro"
                                << 1;
        QTest::newRow("bare bus") << QByteArray(R"({"t":"bus"})") << "err.unknown" << "intro" << 0;
        QTest::newRow("page without a page") << QByteArray(R"({"t":"bus","message":{"cmd":"page"}})") << "none"
                                             << "intro" << 0;
    }
    void pageMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, ack);
        QFETCH(QString, page);
        QFETCH(int, resends);
        QTemporaryDir dir;
        BusRig rig;
        QVERIFY(rig.start());
        km::StageWebHost web;
        QVERIFY(web.start(&rig.host, nullptr, noEngine(dir.path())));
        rig.settle();
        rig.events.clear();
        km::StageBus *bus = rig.host.bus();
        int before = 0;
        auto wholeStates = [bus] {
            int n = 0;
            for (const km::StageOutboxMessage &m : bus->outbox().queue)
                n += m.kind == QLatin1String("state") && m.body.contains(QStringLiteral("state"));
            return n;
        };
        rig.onStage([&] { before = wholeStates(); });

        web.onPageCommand(StageJson::parse(message));
        rig.settle();

        const QList<StageJson> acks = rig.acks();
        if (ack == QLatin1String("none")) {
            QCOMPARE(acks.size(), 0);
        } else {
            QCOMPARE(acks.size(), 1);
            const bool ok = acks.first().value(QStringLiteral("ok")).toBool();
            QCOMPARE(ok ? QStringLiteral("ok") : acks.first().value(QStringLiteral("err")).toString(), ack);
        }
        QString now;
        int after = 0;
        rig.onStage([&] {
            now = bus->page();
            after = wholeStates();
        });
        QCOMPARE(now, page);
        QCOMPARE(after - before, resends);
        if (ack == QLatin1String("ok")) {
            const QList<StageJson> logs = rig.ofKind(QStringLiteral("log"));
            QVERIFY(!logs.isEmpty());
            QCOMPARE(logs.first().value(QStringLiteral("source")).toString(), QStringLiteral("app"));
        }
        web.shutdown();
    }

    // The start page's opacity went out before the host wired the wall: wiring says it again.
    void startPageReachesTheWall()
    {
        QTemporaryDir dir;
        BusRig rig;
        QVERIFY(rig.start());
        rig.settle();
        rig.opacities.clear();
        km::StageWebHost web;
        QVERIFY(web.start(&rig.host, nullptr, noEngine(dir.path())));
        rig.settle();
        QCOMPARE(rig.opacities, (QList<QPair<double, int>> {qMakePair(1.0, 0)}));
    }

    void startAndShutdownInAnyOrder()
    {
        km::StageWebHost web;
        QVERIFY(!web.start(nullptr, nullptr, km::StageHelperSetup()));
        km::StageHost idle;
        QVERIFY(!web.start(&idle, nullptr, km::StageHelperSetup()));
        QVERIFY(web.helper() == nullptr);
        web.shutdown();
        web.shutdown();

        QTemporaryDir dir;
        BusRig rig;
        QVERIFY(rig.start());
        km::StageWebHost started;
        QVERIFY(started.start(&rig.host, nullptr, noEngine(dir.path())));
        rig.settle();
        // No pack: the keeper says so and stays absent; the bus hears the phase.
        QTRY_VERIFY(!rig.ofKind(QStringLiteral("app")).isEmpty());
        const StageJson app = rig.ofKind(QStringLiteral("app")).last();
        QCOMPARE(app.value(QStringLiteral("phase")).toString(), QStringLiteral("absent"));
        QCOMPARE(app.value(QStringLiteral("detail")).toString(), QStringLiteral("the app engine is not installed"));
        started.shutdown();
        QVERIFY(started.helper() == nullptr);
        started.shutdown();
    }
};

KM_TEST(StageWebHostTest, "tst_stagewebhost")
#include "tst_stagewebhost.moc"
