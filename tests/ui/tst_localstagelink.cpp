// The stage link to this player's own stage app, against the real stage bus on its "stage"
// thread, opened on the stage-app fixture show with a state folder of the test's own.

#include "kmtest.h"

#include "show/loadshow.h"
#include "show/stageappfolder.h"
#include "stage/stagebus.h"
#include "stage/stagebussetup.h"
#include "stage/stagecommand.h"
#include "stage/stagehost.h"
#include "testfiles.h"
#include "ui/uicore/localstagelink.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using km::StageJson;
using namespace km::ui;

namespace {

// The fixture show's app running on a bus of its own, as the player starts it.
struct RunningApp {
    km::LoadedShow loaded = km::loadShow(km::test::dataPath(QStringLiteral("shows/stage-app")));
    QTemporaryDir state;
    km::StageHost host;

    bool start()
    {
        if (!loaded.ok)
            return false;
        const km::Show &show = loaded.show;
        const km::StageAppFolder found = km::readStageAppFolder(show.stageApp, loaded.folder);
        km::StageBusSetup setup;
        setup.showName = QStringLiteral("stage-app");
        setup.showFolder = loaded.folder;
        setup.playerVersion = QStringLiteral("1.0.0");
        setup.app = show.stageApp;
        setup.pageNames = found.pageNames;
        setup.controlIds = found.controlIds;
        setup.pages = StageJson::fromJsonValue(found.pages);
        setup.controls = StageJson::fromJsonValue(found.controls);
        setup.rounds = StageJson::fromJsonValue(found.rounds);
        setup.stateFolder = state.path();
        return host.start(setup, &loaded.show);
    }
    QString appFolder() const { return QDir(loaded.folder).filePath(QStringLiteral("assets/quiz")); }

    // Everything queued on the stage thread so far has run and its signals arrived here.
    void settle()
    {
        QMetaObject::invokeMethod(host.bus(), [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

km::StageCommand pageCommand(const QString &page)
{
    km::StageCommand command;
    command.verb = km::StageCommand::Page;
    command.verbText = QStringLiteral("page");
    command.source = km::SourceStdin;
    command.page = page;
    return command;
}

} // namespace

class TestLocalStageLink : public QObject {
    Q_OBJECT

private slots:
    void withoutABus_data()
    {
        QTest::addColumn<bool>("withHost");
        QTest::newRow("no host") << false;
        QTest::newRow("a host that runs no app") << true;
    }
    void withoutABus()
    {
        QFETCH(bool, withHost);
        km::StageHost host;
        LocalStageLink link;
        link.bind(withHost ? &host : nullptr, QStringLiteral("/nowhere"));
        QVERIFY(!link.online());
        QCOMPARE(link.linkState(), QStringLiteral("off"));
        QCOMPARE(link.linkNote(), QStringLiteral("this show carries no Stage App"));
        QVERIFY(!link.isHealthPolling());
        QString error;
        QVERIFY(!link.submit(StageJson::parse(R"({"v":1,"t":"cmd","id":"p-1","cmd":"app.reload"})"), &error));
        QCOMPARE(error, QStringLiteral("this show carries no Stage App to drive"));
        link.showStart();
        QCOMPARE(link.lastRefusal(), QStringLiteral("this show carries no Stage App to drive"));
        QVERIFY(link.pendingKeys().isEmpty());
    }

    void drivesTheRealBus()
    {
        RunningApp app;
        QVERIFY2(app.start(), qPrintable(app.loaded.messages.join('\n')));
        km::StageBus *bus = app.host.bus();
        QList<quint64> snapshotTokens;
        QList<quint64> healthTokens;
        int acks = 0;
        connect(bus, &km::StageBus::snapshotReady, this, [&](qulonglong token) { snapshotTokens << token; });
        connect(bus, &km::StageBus::healthReady, this, [&](qulonglong token) { healthTokens << token; });
        connect(bus, &km::StageBus::stageEvent, this, [&](const StageJson &event) {
            acks += event.value("evt").toString() == QLatin1String("ack");
        });

        LocalStageLink link;
        QSignalSpy said(&link, &StageLink::said);
        link.bind(&app.host, app.appFolder());
        QVERIFY(link.online());
        QCOMPARE(link.linkState(), QStringLiteral("good"));
        QVERIFY(link.isHealthPolling());
        app.settle();
        QCOMPARE(snapshotTokens, QList<quint64>{LocalStageLink::kPanelToken});
        QCOMPARE(healthTokens, QList<quint64>{LocalStageLink::kPanelToken});
        QCOMPARE(link.appName(), QStringLiteral("Quiz"));
        QCOMPARE(link.pageNames(), (QStringList{"intro", "vote"}));
        QCOMPARE(link.currentPage(), QStringLiteral("intro"));

        // A page waits for the bus's "page" event, and the bus logs it as the panel's.
        link.setPage(QStringLiteral("vote"));
        QCOMPARE(link.pendingKeys(), QStringList{"page"});
        QCOMPARE(link.pendingPage(), QStringLiteral("vote"));
        app.settle();
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.pendingPage(), QString());
        QCOMPARE(link.currentPage(), QStringLiteral("vote"));
        QVERIFY2(link.activity().constLast().endsWith(QStringLiteral("  panel  page vote")),
                 qPrintable(link.activity().join('\n')));
        // The panel's rows follow the same answers.
        QCOMPARE(link.pagesModel()->value(0, "current"), QVariant(false));
        QCOMPARE(link.pagesModel()->value(1, "current"), QVariant(true));
        QCOMPARE(link.pagesModel()->value(1, "asking"), QVariant(false));
        QCOMPARE(link.activityModel()->lines(), link.activity());

        // A score waits for the "state" event.
        link.addScore(QStringLiteral("red"), 2);
        QCOMPARE(link.pendingKeys(), QStringList{"score:red"});
        app.settle();
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.scores(), (QVariantMap{{"red", qlonglong(2)}}));
        QCOMPARE(link.scoresModel()->key(0), QStringLiteral("red"));
        QCOMPARE(link.scoresModel()->value(0, "score"), QVariant(qlonglong(2)));
        QCOMPARE(link.scoresModel()->value(0, "waiting"), QVariant(false));

        // Not a number: refused here, before anything reaches the bus.
        const int acksBefore = acks;
        link.addScore(QStringLiteral("red"), std::nan(""));
        QCOMPARE(link.lastRefusal(), QStringLiteral("err.args"));
        QVERIFY(link.pendingKeys().isEmpty());
        app.settle();
        QCOMPARE(acks, acksBefore);
        QCOMPARE(link.scores(), (QVariantMap{{"red", qlonglong(2)}}));

        // A page the app does not have: the bus refuses it, once.
        said.clear();
        link.setPage(QStringLiteral("quiz"));
        app.settle();
        QCOMPARE(link.lastRefusal(), QStringLiteral("err.no_page"));
        QCOMPARE(said.size(), 1);
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.currentPage(), QStringLiteral("vote"));

        // Somebody else's snapshot is not taken; any health answer is.
        StageJson other = StageJson::parse(R"({"app":{"page":"intro","visible":false}})");
        emit bus->snapshotReady(7, other);
        QCOMPARE(link.currentPage(), QStringLiteral("vote"));
        emit bus->healthReady(7, StageJson::parse(R"({"wall":{"visible":false,"opacity":0.25}})"));
        QCOMPARE(link.opacity(), 0.25);

        // Kept as the player reports it: the wall reads what it painted, and with no wall
        // nothing is painted, so a confirmed "on" reads off at the next health answer.
        link.setVisible(true);
        QCOMPARE(link.pendingKeys(), QStringList{"wall"});
        app.settle();
        QVERIFY(link.pendingKeys().isEmpty());
        QSignalSpy health(&link, &StageLink::healthChanged);
        QVERIFY(health.wait(10000)); // the next health tick, however late a busy machine makes it
        QVERIFY(!link.visible());
        QCOMPARE(link.opacity(), 1.0);
    }

    // A slider dragged at the panel's pace while the stage thread is held up: its commands
    // reach the bus together, and none may be refused for the bus's own delay.
    void aDragOutlastsAHeldStageThread()
    {
        RunningApp app;
        QVERIFY(app.start());
        LocalStageLink link;
        QSignalSpy said(&link, &StageLink::said);
        link.bind(&app.host, app.appFolder());
        app.settle();
        int accepted = 0;
        QStringList refusals;
        connect(app.host.bus(), &km::StageBus::stageEvent, this, [&](const StageJson &event) {
            if (event.value("evt").toString() != QLatin1String("ack"))
                return;
            if (event.value("ok").toBool(false))
                ++accepted;
            else
                refusals << event.value("err").toString();
        });

        QSemaphore held;
        QMetaObject::invokeMethod(app.host.bus(), [&held] { held.tryAcquire(1, 60000); }, Qt::QueuedConnection);
        // 44 moves, each at least 50 ms after the last: within the panel's twenty a second,
        // and four more than the bucket holds when they all arrive at once.
        const int moves = 44;
        for (int i = 0; i < moves; ++i) {
            link.fireControl(QStringLiteral("fog"), 0.5 + i / 100.0);
            QTest::qWait(50);
        }
        held.release();
        app.settle();
        QCOMPARE(refusals, QStringList());
        QCOMPARE(accepted, moves);
        QCOMPARE(link.lastRefusal(), QString());
        QCOMPARE(said.size(), 0);
    }

    void secondBindLeavesTheFirstBus()
    {
        RunningApp first;
        RunningApp second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        LocalStageLink link;
        link.bind(&first.host, first.appFolder());
        first.settle();
        link.bind(&second.host, QString());
        second.settle();
        QCOMPARE(link.currentPage(), QStringLiteral("intro"));
        QCOMPARE(link.appName(), QStringLiteral("Quiz")); // the first manifest stays; nothing replaced it

        QSignalSpy pages(&link, &StageLink::pageChanged);
        first.host.submit(pageCommand(QStringLiteral("vote")));
        first.settle();
        QCOMPARE(pages.size(), 0);
        QCOMPARE(link.currentPage(), QStringLiteral("intro"));
        second.host.submit(pageCommand(QStringLiteral("vote")));
        second.settle();
        QCOMPARE(link.currentPage(), QStringLiteral("vote"));
    }

    void aBusThatGoesUnbinds()
    {
        RunningApp app;
        QVERIFY(app.start());
        LocalStageLink link;
        link.bind(&app.host, app.appFolder());
        app.settle();
        app.host.stop();
        // The next health tick finds no bus: the meter must not go on reading "good".
        QVERIFY(QTest::qWaitFor([&] { return !link.online(); }, 10000));
        QCOMPARE(link.linkState(), QStringLiteral("off"));
        QVERIFY(!link.isHealthPolling());
        link.setPage(QStringLiteral("vote"));
        QCOMPARE(link.lastRefusal(), QStringLiteral("this show carries no Stage App to drive"));
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.currentPage(), QStringLiteral("intro")); // what it confirmed stays
    }

    void aCommandFindsTheBusGone()
    {
        RunningApp app;
        QVERIFY(app.start());
        LocalStageLink link;
        link.bind(&app.host, QString());
        app.settle();
        app.host.stop();
        link.reload(); // before any health tick
        QVERIFY(!link.online());
        QCOMPARE(link.linkState(), QStringLiteral("off"));
        QVERIFY(!link.isHealthPolling());
        QCOMPARE(link.lastRefusal(), QStringLiteral("this show carries no Stage App to drive"));
    }
};

KM_TEST(TestLocalStageLink, "tst_localstagelink")

#include "tst_localstagelink.moc"
