// The screens' stage link on its own: the confirmed state it builds from snapshots and events,
// the signals each change emits, the envelopes its slots write and the pending table, with a
// far end and a clock that the test turns by hand.

#include "kmtest.h"

#include "stagelinkrig.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

using km::StageJson;
using km::test::RecordingLink;
using km::test::SignalLog;
using namespace km::ui;

namespace {

const char kManifest[] = R"({"name":"Quiz","pages":["intro","vote"],"controls":[{"id":"fog","default":0.5},"strobe"]})";

QVariantMap controlValues(const StageLink &link)
{
    QVariantMap values;
    for (const QVariant &entry : link.controls())
        values.insert(entry.toMap().value("id").toString(), entry.toMap().value("value"));
    return values;
}

} // namespace

class TestStageLink : public QObject {
    Q_OBJECT

    qint64 m_now = 1000000;

    // A link on the test's clock, which starts at m_now.
    void onClock(StageLink &link)
    {
        link.setClockForTesting([this] { return m_now; });
    }

private slots:
    void initTestCase()
    {
        // Activity times are local: pin the zone so that the expected texts hold everywhere.
        qputenv("TZ", "UTC");
        tzset();
    }

    void newLink()
    {
        RecordingLink link;
        QCOMPARE(link.linkState(), QStringLiteral("off"));
        QCOMPARE(link.roundTripMs(), 0);
        QVERIFY(!link.online());
        QCOMPARE(link.appPhase(), QStringLiteral("loading"));
        QVERIFY(link.visible());
        QCOMPARE(link.opacity(), 1.0);
        QVERIFY(!link.hasApp());
        for (const QVariantMap &map : {link.currentArgs(), link.roundSpec(), link.roundTally(), link.scores(),
                                       link.state(), link.vote(), link.show(), link.health()})
            QCOMPARE(map, QVariantMap());
        QVERIFY(link.pendingKeys().isEmpty());
        QVERIFY(!link.isSweeping());
    }

    void linkWords()
    {
        RecordingLink link;
        SignalLog log(&link);
        link.setLinkState("off", 0, QString());
        link.setOnline(false);
        link.setPlayerName(QString());
        QCOMPARE(log.take(), QStringList());
        link.setLinkState("off", 0, "a note");
        QCOMPARE(log.take(), QStringList{"link"});
        link.setLinkState("slow", 180, "a note");
        link.setOnline(true);
        link.setPlayerName("Player B");
        QCOMPARE(log.take(), (QStringList{"link", "link", "app"}));
        QCOMPARE(link.roundTripMs(), 180);
    }

    // Each event emits only the signals of what it changed, pending ones first.
    void eventSignals_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QStringList>("signals");
        QTest::newRow("no kind") << QByteArray(R"({"page":"x"})") << QStringList();
        QTest::newRow("empty kind") << QByteArray(R"({"evt":""})") << QStringList();
        QTest::newRow("pong") << QByteArray(R"({"evt":"pong"})") << QStringList();
        QTest::newRow("err is not read") << QByteArray(R"({"evt":"err","id":"p-000001"})") << QStringList();
        QTest::newRow("kinds are whole words") << QByteArray(R"({"evt":"Page","page":"x"})") << QStringList();
        QTest::newRow("not an object") << QByteArray(R"(["page"])") << QStringList();
        QTest::newRow("page") << QByteArray(R"({"evt":"page","page":"vote"})") << QStringList{"page"};
        QTest::newRow("state") << QByteArray(R"({"evt":"state","patch":{"a":1},"rev":2})") << QStringList{"state"};
        QTest::newRow("round") << QByteArray(R"({"evt":"round","phase":"open"})") << QStringList{"round"};
        QTest::newRow("control") << QByteArray(R"({"evt":"control","id":"fog","value":1})") << QStringList{"app"};
        QTest::newRow("app") << QByteArray(R"({"evt":"app","phase":"live"})") << QStringList{"health"};
        QTest::newRow("health alone") << QByteArray(R"({"evt":"health","health":{"helper":{}}})") << QStringList{"health"};
        QTest::newRow("health with wall and page")
            << QByteArray(R"({"evt":"health","health":{"wall":{"visible":false},"page":{"page":"intro"}}})")
            << QStringList{"wall", "page", "health"};
        QTest::newRow("song") << QByteArray(R"({"evt":"song","title":"Opener"})") << QStringList{"show"};
        QTest::newRow("log") << QByteArray(R"({"evt":"log","text":"hello"})") << QStringList{"activity"};
        QTest::newRow("log without text") << QByteArray(R"({"evt":"log","text":""})") << QStringList();
        QTest::newRow("ack of nothing pending") << QByteArray(R"({"evt":"ack","id":"p-000009","ok":false})")
                                                << QStringList();
        QTest::newRow("snapshot") << QByteArray(R"({"evt":"snapshot"})")
                                  << QStringList{"app", "page", "wall", "round", "state", "show", "health", "activity"};
    }
    void eventSignals()
    {
        QFETCH(QByteArray, event);
        RecordingLink link;
        SignalLog log(&link);
        link.applyEvent(StageJson::parse(event));
        QTEST(log.take(), "signals");
    }

    void pageAndRoundEvents()
    {
        RecordingLink link;
        link.feed(R"({"evt":"page","page":"vote","args":{"q":1}})");
        QCOMPARE(link.currentArgs(), (QVariantMap{{"q", qlonglong(1)}}));
        link.feed(R"({"evt":"page","page":"intro"})");
        QCOMPARE(link.currentPage(), QStringLiteral("intro"));
        QCOMPARE(link.currentArgs(), QVariantMap());
        link.feed(R"({"evt":"page"})");
        QCOMPARE(link.currentPage(), QString());

        link.feed(R"({"evt":"round","phase":"open","round_id":"r1","kind":"poll","spec":{"a":1},"tally":{"x":2}})");
        link.feed(R"({"evt":"round","kind":"","tally":[1]})");
        QCOMPARE(link.roundId(), QStringLiteral("r1"));
        QCOMPARE(link.roundKind(), QStringLiteral("poll"));
        QCOMPARE(link.roundPhase(), QString());
        QCOMPARE(link.roundSpec(), (QVariantMap{{"a", qlonglong(1)}}));
        QCOMPARE(link.roundTally(), (QVariantMap{{"x", qlonglong(2)}}));
    }

    // The bus announces a round's close, and then the tally the relay gave with the close's
    // answer; a second close, or a count or close of the previous round, can come at any time.
    // Only an opening reopens the panel's round. Each row: events after an optional snapshot,
    // then the round the link shows.
    void aClosedRoundStaysClosed_data()
    {
        QTest::addColumn<QByteArray>("snapshotRound");
        QTest::addColumn<QByteArrayList>("events");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QByteArray>("tally");
        const QByteArray open = R"({"evt":"round","phase":"open","round_id":"r-2","kind":"poll","spec":{},"tally":{"total":0}})";
        const QByteArray tally31 = R"({"evt":"round","phase":"tally","round_id":"r-2","tally":{"total":4,"a":3,"b":1}})";
        const QByteArray tally41 = R"({"evt":"round","phase":"tally","round_id":"r-2","tally":{"total":5,"a":4,"b":1}})";
        const QByteArray closed31 = R"({"evt":"round","phase":"closed","round_id":"r-2","tally":{"total":4,"a":3,"b":1},"cleared":false})";
        const QByteArray closed41 = R"({"evt":"round","phase":"closed","round_id":"r-2","tally":{"total":5,"a":4,"b":1},"cleared":false})";
        const QByteArray earlierTally = R"({"evt":"round","phase":"tally","round_id":"r-1","tally":{"total":9,"c":9}})";
        const QByteArray earlierClosed = R"({"evt":"round","phase":"closed","round_id":"r-1","tally":{"total":9}})";
        // As the link's map gives them back: keys in order.
        const QByteArray total5 = R"({"a":4,"b":1,"total":5})";
        const QByteArray total4 = R"({"a":3,"b":1,"total":4})";

        QTest::newRow("counted while open") << QByteArray() << QByteArrayList{open, tally31, tally41} << "r-2"
                                            << "tally" << total5;
        QTest::newRow("close after the last count")
            << QByteArray() << QByteArrayList{open, tally31, closed31} << "r-2" << "closed" << total4;
        QTest::newRow("the final count after the close")
            << QByteArray() << QByteArrayList{open, tally31, closed31, tally41} << "r-2" << "closed" << total5;
        QTest::newRow("a second close") << QByteArray() << QByteArrayList{open, tally31, closed31, tally41, closed41}
                                        << "r-2" << "closed" << total5;
        QTest::newRow("the previous round's count while this one is open")
            << QByteArray() << QByteArrayList{open, tally31, earlierTally, earlierClosed} << "r-2" << "tally" << total4;
        QTest::newRow("the previous round's count after this one closed")
            << QByteArray() << QByteArrayList{open, closed31, earlierTally} << "r-2" << "closed" << total4;
        QTest::newRow("a count with no round shown") << QByteArray() << QByteArrayList{tally41} << ""
                                                     << "" << QByteArray("{}");
        QTest::newRow("a count after the snapshot said none is open")
            << QByteArray("null") << QByteArrayList{tally41} << "" << "" << QByteArray("{}");
        QTest::newRow("the snapshot's open round is closed and counted")
            << QByteArray(R"({"kind":"poll","phase":"open","spec":{},"tally":{"total":4,"a":3,"b":1}})")
            << QByteArrayList{closed31, tally41} << "r-2" << "closed" << total5;
        QTest::newRow("the next round opens") << QByteArray() << QByteArrayList{open, closed31, tally41,
                                                                               QByteArray(open).replace("r-2", "r-3")}
                                              << "r-3" << "open" << QByteArray(R"({"total":0})");
    }
    void aClosedRoundStaysClosed()
    {
        QFETCH(QByteArray, snapshotRound);
        QFETCH(QByteArrayList, events);
        RecordingLink link;
        if (!snapshotRound.isEmpty())
            link.feed((R"({"evt":"snapshot","round":)" + snapshotRound + "}").constData());
        for (const QByteArray &event : events)
            link.feed(event.constData());
        QTEST(link.roundId(), "id");
        QTEST(link.roundPhase(), "phase");
        QTEST(QJsonDocument(QJsonObject::fromVariantMap(link.roundTally())).toJson(QJsonDocument::Compact), "tally");
    }

    void stateEvents()
    {
        RecordingLink link;
        link.feed(R"({"evt":"state","state":{"scores":{"red":1},"vote":{"a":3}},"patch":{"scores":{"blue":1}},"rev":4})");
        QCOMPARE(link.scores(), (QVariantMap{{"red", qlonglong(1)}}));
        QCOMPARE(link.vote(), (QVariantMap{{"a", qlonglong(3)}}));
        QCOMPARE(link.rev(), 4);
        link.feed(R"({"evt":"state","patch":{"scores":{"red":null,"blue":2}}})");
        QCOMPARE(link.scores(), (QVariantMap{{"blue", qlonglong(2)}}));
        QCOMPARE(link.rev(), 4);
        QSignalSpy changed(&link, &StageLink::stateChanged);
        link.feed(R"({"evt":"state","rev":5})");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(link.rev(), 5);
        QCOMPARE(link.state().value("scores"), QVariant(QVariantMap{{"blue", qlonglong(2)}}));
    }

    // A converted map is kept between changes; whoever reads it after a change, even from the
    // pending table's signal that comes before the change's own, gets the new one.
    void keptMapsFollowChanges()
    {
        RecordingLink link;
        link.setManifest(StageAppManifest::parse(StageJson::parse(kManifest)));
        link.feed(R"({"evt":"state","state":{"scores":{"red":1}}})");
        link.feed(R"({"evt":"page","page":"intro","args":{"q":1}})");
        QCOMPARE(link.scores(), (QVariantMap{{"red", qlonglong(1)}}));
        QCOMPARE(controlValues(link).value("fog"), QVariant(0.5));
        QCOMPARE(link.currentArgs(), (QVariantMap{{"q", qlonglong(1)}}));

        link.addScore("red", 1);
        link.fireControl("fog", 0.9);
        link.setPage("vote");
        QVariantMap scores;
        QVariantMap controls;
        QVariantMap args;
        connect(&link, &StageLink::pendingChanged, this, [&] {
            scores = link.scores();
            controls = controlValues(link);
            args = link.currentArgs();
        });
        link.feed(R"({"evt":"state","patch":{"scores":{"red":2}}})");
        QCOMPARE(scores, (QVariantMap{{"red", qlonglong(2)}}));
        link.feed(R"({"evt":"control","id":"fog","value":0.9})");
        QCOMPARE(controls.value("fog"), QVariant(0.9));
        link.feed(R"({"evt":"page","page":"vote","args":{"q":2}})");
        QCOMPARE(args, (QVariantMap{{"q", qlonglong(2)}}));
        link.feed(R"({"evt":"snapshot","app":{"page":"vote"},"state":{"doc":{"scores":{"red":5}}}})");
        QCOMPARE(link.scores(), (QVariantMap{{"red", qlonglong(5)}}));
        QCOMPARE(link.currentArgs(), QVariantMap());
        link.clear();
        QCOMPARE(link.scores(), QVariantMap());
        QCOMPARE(link.controls(), QVariantList());
    }

    void controlsFollowManifestAndEvents()
    {
        RecordingLink link;
        link.setManifest(StageAppManifest::parse(StageJson::parse(kManifest)));
        QCOMPARE(controlValues(link), (QVariantMap{{"fog", 0.5}, {"strobe", 0.0}}));
        link.feed(R"({"evt":"control","id":"fog","value":0.8})");
        link.setManifest(StageAppManifest::parse(StageJson::parse(kManifest))); // the live value stays
        QCOMPARE(controlValues(link).value("fog"), QVariant(0.8));
        link.feed(R"({"evt":"control","id":"strobe","value":true})");
        QCOMPARE(controlValues(link).value("strobe"), QVariant(1.0));
        link.feed(R"({"evt":"control","id":"strobe","value":false})");
        QCOMPARE(controlValues(link).value("strobe"), QVariant(0.0));
        link.feed(R"({"evt":"control","id":"fog","value":"high"})");
        QCOMPARE(controlValues(link).value("fog"), QVariant(0.0));
        QCOMPARE(link.pageNames(), (QStringList{"intro", "vote"}));
    }

    void appHealthAndSong()
    {
        RecordingLink link;
        link.feed(R"({"evt":"app","phase":"live","detail":"up"})");
        link.feed(R"({"evt":"app","detail":5})");
        QCOMPARE(link.appPhase(), QStringLiteral("live"));
        QCOMPARE(link.appDetail(), QString());

        link.feed(R"({"evt":"page","page":"vote"})");
        link.feed(R"({"evt":"health","health":{"wall":{"visible":false,"opacity":0.25},"page":{"page":"intro"}}})");
        QCOMPARE(link.currentPage(), QStringLiteral("vote")); // a page already confirmed stays
        QVERIFY(!link.visible());
        QCOMPARE(link.opacity(), 0.25);
        link.feed(R"({"evt":"health","health":{"wall":{"opacity":"x"}}})");
        QCOMPARE(link.opacity(), 0.25);
        QCOMPARE(link.health().value("wall"), QVariant(QVariantMap{{"opacity", "x"}}));

        link.feed(R"({"evt":"song","artist":"Band","title":"Opener","phase":1})");
        link.feed(R"({"evt":"song","title":"Closer"})");
        QCOMPARE(link.show(), (QVariantMap{{"title", "Closer"}, {"artist", QVariant()}, {"phase", QVariant()}}));
    }

    void activityLines_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("line");
        // 3723000 ms after the epoch is 01:02:03 UTC.
        QTest::newRow("time, source, text") << QByteArray(R"({"ts":3723000,"source":"panel","text":"page vote"})")
                                            << "01:02:03  panel  page vote";
        QTest::newRow("fraction of a second") << QByteArray(R"({"ts":3723999.9,"text":"x"})") << "01:02:03  x";
        QTest::newRow("no time") << QByteArray(R"({"source":"midi","text":"fog"})") << "midi  fog";
        QTest::newRow("time zero") << QByteArray(R"({"ts":0,"text":"x"})") << "x";
        QTest::newRow("time before the epoch") << QByteArray(R"({"ts":-5000,"text":"x"})") << "x";
        QTest::newRow("time beyond 64 bits") << QByteArray(R"({"ts":1e30,"text":"x"})") << "x";
        QTest::newRow("time as text") << QByteArray(R"({"ts":"3723000","text":"x"})") << "x";
    }
    void activityLines()
    {
        QFETCH(QByteArray, entry);
        RecordingLink link;
        StageJson event = StageJson::parse(entry);
        event.insert("evt", QStringLiteral("log"));
        link.applyEvent(event);
        QTEST(link.activity().value(0), "line");
    }

    void activityKeepsSixty()
    {
        RecordingLink link;
        for (int i = 1; i <= 61; ++i)
            link.feed(QStringLiteral(R"({"evt":"log","text":"line %1"})").arg(i).toUtf8().constData());
        QCOMPARE(link.activity().size(), 60);
        QCOMPARE(link.activity().constFirst(), QStringLiteral("line 2"));
        QCOMPARE(link.activity().constLast(), QStringLiteral("line 61"));
    }

    void snapshotReplacesConfirmedState()
    {
        RecordingLink link;
        link.setOnline(true);
        link.setLinkState("good", 12, QString());
        link.feed(R"({"evt":"round","phase":"open","round_id":"r1"})");
        link.feed(R"({"evt":"control","id":"fog","value":0.7})");
        link.feed(R"({"evt":"app","phase":"live","detail":"up"})");
        link.setPage("vote");
        QCOMPARE(link.pendingPage(), QStringLiteral("vote"));
        SignalLog log(&link);
        link.feed(R"({"evt":"snapshot","player":{"show":"Quiz Night"},)"
                  R"("app":{"name":"Quiz","pages":["intro","vote"],"phase":"ready","page":"intro","args":{"q":2},"visible":false},)"
                  R"("state":{"rev":7,"doc":{"scores":{"red":2}}},"show":{"title":"Opener"},)"
                  R"("health":{"wall":{"opacity":0.5}},"log":[{"text":"one"},{"text":""},{"source":"lan","text":"two"}]})");
        // The name and the manifest at once, silently dropped pending, then the eight.
        QCOMPARE(log.take(), (QStringList{"app", "app", "pending", "app", "page", "wall", "round", "state", "show",
                                          "health", "activity"}));
        QCOMPARE(link.playerName(), QStringLiteral("Quiz Night"));
        QCOMPARE(link.appName(), QStringLiteral("Quiz"));
        QVERIFY(link.hasApp());
        QCOMPARE(link.appPhase(), QStringLiteral("ready"));
        QCOMPARE(link.currentPage(), QStringLiteral("intro"));
        QCOMPARE(link.currentArgs(), (QVariantMap{{"q", qlonglong(2)}}));
        QVERIFY(!link.visible());
        QCOMPARE(link.opacity(), 0.5);
        QCOMPARE(link.rev(), 7);
        QCOMPARE(link.scores(), (QVariantMap{{"red", qlonglong(2)}}));
        QCOMPARE(link.show(), (QVariantMap{{"title", "Opener"}}));
        QCOMPARE(link.activity(), (QStringList{"one", "lan  two"}));
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.pendingPage(), QString());
        QCOMPARE(link.lastRefusal(), QString());
        // No round object: the round goes.
        QCOMPARE(link.roundId(), QString());
        QCOMPARE(link.roundPhase(), QString());
        QCOMPARE(link.roundTally(), QVariantMap());
        // What a snapshot leaves alone.
        QVERIFY(link.online());
        QCOMPARE(link.roundTripMs(), 12);
        QCOMPARE(link.appDetail(), QStringLiteral("up"));
        QCOMPARE(controlValues(link), QVariantMap()); // no controls in this app, the value is kept apart
        link.setManifest(StageAppManifest::parse(StageJson::parse(R"({"pages":["intro"],"controls":["fog"]})")));
        QCOMPARE(controlValues(link).value("fog"), QVariant(0.7));

        // A link that has pages keeps its manifest; the eight alone when nothing else moved.
        log.take();
        link.feed(R"({"evt":"snapshot","player":{"show":"Quiz Night"},"app":{"name":"Other","pages":["x"]}})");
        QCOMPARE(log.take(), (QStringList{"app", "page", "wall", "round", "state", "show", "health", "activity"}));
        QCOMPARE(link.appName(), QString()); // the manifest set by hand above had no name
    }

    void clearForgetsTheApp()
    {
        RecordingLink link;
        link.setPlayerName("B");
        link.setLinkState("good", 5, QString());
        link.feed(R"({"evt":"snapshot","app":{"name":"Quiz","pages":["intro"],"phase":"live","page":"intro","opacity":0.3},)"
                  R"("state":{"rev":3,"doc":{"a":1}},"round":{"round_id":"r1"},"log":[{"text":"x"}]})");
        link.addScore("red", 1);
        link.feed(R"({"evt":"ack","id":"p-000001","ok":false,"err":"err.rate"})");
        link.setPage("intro");
        SignalLog log(&link);
        link.clear();
        QCOMPARE(log.take(), (QStringList{"app", "page", "wall", "round", "state", "show", "health", "activity",
                                          "pending"}));
        QVERIFY(!link.hasApp());
        QCOMPARE(link.appName(), QString());
        QCOMPARE(link.currentPage(), QString());
        QCOMPARE(link.roundId(), QString());
        QCOMPARE(link.rev(), 0);
        QCOMPARE(link.state(), QVariantMap());
        QVERIFY(link.activity().isEmpty());
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.pendingPage(), QString());
        // What clear keeps.
        QCOMPARE(link.playerName(), QStringLiteral("B"));
        QCOMPARE(link.linkState(), QStringLiteral("good"));
        QCOMPARE(link.appPhase(), QStringLiteral("live"));
        QCOMPARE(link.opacity(), 0.3);
        QCOMPARE(link.lastRefusal(), QStringLiteral("err.rate"));
        // The numbering goes on.
        link.reload();
        QVERIFY(link.sent.constLast().contains(R"("id":"p-000003")"));
    }

    void envelopes_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QString>("key");
        const QByteArray head = R"({"v":1,"t":"cmd","id":"p-000001","cmd":)";
        QTest::newRow("page, args, fade 0") << 0 << head + R"("page","page":"vote","args":{"q":1},"fade_in_ms":0})" << "page";
        QTest::newRow("page alone") << 1 << head + R"("page","page":"vote"})" << "page";
        QTest::newRow("page, empty args, fade 250") << 2 << head + R"("page","page":"vote","fade_in_ms":250})" << "page";
        QTest::newRow("visible") << 3 << head + R"("app.visible","value":false})" << "wall";
        QTest::newRow("opacity above 1") << 4 << head + R"("app.opacity","value":1})" << "wall";
        QTest::newRow("opacity below 0") << 5 << head + R"("app.opacity","value":0})" << "wall";
        QTest::newRow("opacity not a number") << 6 << head + R"("app.opacity","value":0})" << "wall";
        QTest::newRow("opacity half") << 7 << head + R"("app.opacity","value":0.5})" << "wall";
        QTest::newRow("round open, empty spec") << 8 << head + R"("round.open","kind":"poll","spec":{}})" << "round";
        QTest::newRow("round open, spec") << 9 << head + R"("round.open","kind":"quiz","spec":{"options":["a","b"],"secs":30}})"
                                          << "round";
        QTest::newRow("round close, no round") << 10 << head + R"("round.close"})" << "round";
        QTest::newRow("round clear, no round") << 11 << head + R"("round.clear"})" << "round";
        QTest::newRow("score set") << 12 << head + R"("score.set","team":"red","value":4})" << "score:red";
        QTest::newRow("score add") << 13 << head + R"("score.add","team":"red","delta":-1.5})" << "score:red";
        QTest::newRow("control default") << 14 << head + R"("control","control_id":"fog","value":1})" << "control:fog";
        QTest::newRow("control value") << 15 << head + R"("control","control_id":"","value":0.25})" << "control:";
        QTest::newRow("reload") << 16 << head + R"("app.reload"})" << "reload";
        QTest::newRow("restart") << 17 << head + R"("app.restart"})" << "restart";
        QTest::newRow("show start") << 18 << head + R"("show.start"})" << "show";
        QTest::newRow("show stop") << 19 << head + R"("show.stop"})" << "show";
        QTest::newRow("show arm") << 20 << head + R"("show.arm","song_select":3})" << "show";
        QTest::newRow("show cue") << 21 << head + R"("show.cue","index":2})" << "show";
    }
    void envelopes()
    {
        QFETCH(int, slot);
        RecordingLink link;
        switch (slot) {
        case 0: link.setPage("vote", {{"q", 1}}, 0); break;
        case 1: link.setPage("vote"); break;
        case 2: link.setPage("vote", {}, 250); break;
        case 3: link.setVisible(false); break;
        case 4: link.setOpacity(1.7); break;
        case 5: link.setOpacity(-0.2); break;
        case 6: link.setOpacity(std::nan("")); break;
        case 7: link.setOpacity(0.5); break;
        case 8: link.openRound("poll", {}); break;
        case 9: link.openRound("quiz", {{"secs", 30}, {"options", QStringList{"a", "b"}}}); break;
        case 10: link.closeRound(); break;
        case 11: link.clearRound(); break;
        case 12: link.setScore("red", 4); break;
        case 13: link.addScore("red", -1.5); break;
        case 14: link.fireControl("fog"); break;
        case 15: link.fireControl("", 0.25); break;
        case 16: link.reload(); break;
        case 17: link.restart(); break;
        case 18: link.showStart(); break;
        case 19: link.showStop(); break;
        case 20: link.showArm(3); break;
        case 21: link.showCue(2); break;
        }
        QCOMPARE(link.sent.size(), 1);
        QTEST(link.sent.constFirst(), "envelope");
        QFETCH(QString, key);
        QCOMPARE(link.pendingKeys(), QStringList{key});
    }

    void envelopeReadsInOrderElsewhere()
    {
        RecordingLink link;
        link.setPage("vote", {{"q", 1}}, 0);
        QProcess python;
        python.start("/usr/bin/python3",
                     {"-c", "import json,sys; d=json.loads(sys.stdin.read()); print(' '.join(d)); print(d['args']['q'] + 1)"});
        QVERIFY(python.waitForStarted());
        python.write(link.sent.value(0));
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished());
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(python.readAllStandardOutput(), QByteArray("v t id cmd page args fade_in_ms\n2\n"));
    }

    void closeRoundNamesTheConfirmedRound()
    {
        RecordingLink link;
        link.feed(R"({"evt":"round","phase":"open","round_id":"r-7"})");
        link.closeRound();
        link.clearRound();
        QVERIFY(link.sent.value(0).endsWith(R"("cmd":"round.close","round_id":"r-7"})"));
        QVERIFY(link.sent.value(1).endsWith(R"("cmd":"round.clear","round_id":"r-7"})"));
        link.setPage(QString()); // sends nothing, files nothing
        QCOMPARE(link.sent.size(), 2);
        QCOMPARE(link.pendingKeys(), QStringList{"round"});
    }

    // Answers after one press: which keys remain, and what the link said.
    void answers_data()
    {
        QTest::addColumn<int>("press");
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("signals");
        const QByteArray ok = R"({"evt":"ack","id":"p-000001","ok":true})";
        // press: 0 setPage("vote"), 1 setVisible(true), 2 addScore("red",1), 3 fireControl("fog"),
        // 4 openRound("poll"), 5 showStart
        QTest::newRow("page: ok keeps it") << 0 << QByteArrayList{ok} << QStringList{"page"} << QStringList();
        QTest::newRow("page: ok without ok member keeps it")
            << 0 << QByteArrayList{R"({"evt":"ack","id":"p-000001"})"} << QStringList{"page"} << QStringList();
        QTest::newRow("page: event settles") << 0 << QByteArrayList{ok, R"({"evt":"page","page":"vote"})"}
                                             << QStringList() << QStringList{"pending", "page"};
        QTest::newRow("page: event before ack") << 0
                                                << QByteArrayList{R"({"evt":"page","page":"vote"})", ok}
                                                << QStringList() << QStringList{"pending", "page"};
        QTest::newRow("wall: ok settles") << 1 << QByteArrayList{ok} << QStringList() << QStringList{"pending"};
        QTest::newRow("wall: ack of another id") << 1 << QByteArrayList{R"({"evt":"ack","id":"p-000002"})"}
                                                 << QStringList{"wall"} << QStringList();
        QTest::newRow("show: ok settles") << 5 << QByteArrayList{ok} << QStringList() << QStringList{"pending"};
        QTest::newRow("score: state settles") << 2 << QByteArrayList{ok, R"({"evt":"state","patch":{}})"}
                                              << QStringList() << QStringList{"pending", "state"};
        QTest::newRow("control: its event settles")
            << 3 << QByteArrayList{R"({"evt":"control","id":"smoke","value":1})", R"({"evt":"control","id":"fog","value":1})"}
            << QStringList() << QStringList{"app", "pending", "app"};
        QTest::newRow("round: event settles") << 4 << QByteArrayList{R"({"evt":"round","phase":"open"})"}
                                              << QStringList() << QStringList{"pending", "round"};
        QTest::newRow("refused with a code")
            << 0 << QByteArrayList{R"({"evt":"ack","id":"p-000001","ok":false,"err":"err.rate"})"} << QStringList()
            << QStringList{"pending", "said:err.rate"};
        QTest::newRow("refused without a code")
            << 4 << QByteArrayList{R"({"evt":"ack","id":"p-000001","ok":false})"} << QStringList()
            << QStringList{"pending", "said:the player refused that"};
        QTest::newRow("err event is not an answer")
            << 1 << QByteArrayList{R"({"evt":"err","id":"p-000001","err":"err.rate"})"} << QStringList{"wall"}
            << QStringList();
        QTest::newRow("snapshot settles silently") << 0 << QByteArrayList{R"({"evt":"snapshot"})"} << QStringList()
                                                   << QStringList{"pending", "app", "page", "wall", "round", "state",
                                                                  "show", "health", "activity"};
    }
    void answers()
    {
        QFETCH(int, press);
        QFETCH(QByteArrayList, answers);
        RecordingLink link;
        switch (press) {
        case 0: link.setPage("vote"); break;
        case 1: link.setVisible(true); break;
        case 2: link.addScore("red", 1); break;
        case 3: link.fireControl("fog"); break;
        case 4: link.openRound("poll", {}); break;
        case 5: link.showStart(); break;
        }
        SignalLog log(&link);
        for (const QByteArray &answer : answers)
            link.applyEvent(StageJson::parse(answer));
        QTEST(link.pendingKeys(), "keys");
        QTEST(log.take(), "signals");
        QCOMPARE(link.pendingPage(), link.pending("page") ? QStringLiteral("vote") : QString());
    }

    void stateSettlesEveryScoreOnce()
    {
        RecordingLink link;
        link.addScore("red", 1);
        link.setScore("blue", 3);
        link.setVisible(true);
        link.feed(R"({"evt":"ack","id":"p-000001"})");
        SignalLog log(&link);
        link.feed(R"({"evt":"state","patch":{"scores":{"red":1}}})");
        QCOMPARE(log.take(), (QStringList{"pending", "state"}));
        QCOMPARE(link.pendingKeys(), QStringList{"wall"});
    }

    void newerPressReplacesOlder()
    {
        RecordingLink link;
        link.setPage("intro");
        link.setPage("vote");
        QCOMPARE(link.pendingKeys(), QStringList{"page"});
        QCOMPARE(link.pendingPage(), QStringLiteral("vote"));
        SignalLog log(&link);
        link.feed(R"({"evt":"ack","id":"p-000001","ok":false,"err":"err.no_page"})"); // the first press's answer
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(link.pendingPage(), QStringLiteral("vote"));
    }

    void submitThatFails_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("with a sentence") << "this show carries no Stage App to drive"
                                         << "this show carries no Stage App to drive";
        QTest::newRow("without one") << "" << "there is nothing on the other end of this link";
    }
    void submitThatFails()
    {
        QFETCH(QString, error);
        RecordingLink link;
        link.accept = false;
        link.refusal = error;
        SignalLog log(&link);
        link.setPage("vote");
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.pendingPage(), QString());
        QFETCH(QString, sentence);
        QCOMPARE(link.lastRefusal(), sentence);
        QCOMPARE(log.take(), (QStringList{"pending", "pending", "pending", "said:" + sentence}));
    }

    void deadlines()
    {
        RecordingLink link;
        onClock(link);
        SignalLog log(&link);
        link.setPage("vote");
        link.setVisible(true);
        QVERIFY(link.isSweeping());
        m_now += 2999;
        link.sweepPending();
        QCOMPARE(link.pendingKeys().size(), 2);
        link.fireControl("fog"); // sent 2999 ms after the others
        log.take();
        m_now += 1;
        link.sweepPending(); // two keys at their deadline: one sentence
        QCOMPARE(link.pendingKeys(), QStringList{"control:fog"});
        QCOMPARE(link.pendingPage(), QString());
        QCOMPARE(log.take(), (QStringList{"pending", "said:no answer from the player"}));
        QCOMPARE(link.lastRefusal(), QStringLiteral("no answer from the player"));
        m_now += 2999;
        link.sweepPending();
        QCOMPARE(log.take(), (QStringList{"pending", "said:no answer from the player"}));
        QVERIFY(link.isSweeping());
        link.sweepPending(); // a tick that finds nothing stops the timer
        QVERIFY(!link.isSweeping());
        link.reload();
        QVERIFY(link.isSweeping());
    }

    void acknowledgedLeavesSilently()
    {
        RecordingLink link;
        onClock(link);
        link.setPage("intro");
        link.feed(R"({"evt":"ack","id":"p-000001","ok":true})");
        link.closeRound();
        link.feed(R"({"evt":"ack","id":"p-000002","ok":true})");
        link.feed(R"({"evt":"ack","id":"p-000009","ok":false,"err":"err.rate"})"); // somebody else's
        SignalLog log(&link);
        m_now += 3000;
        link.sweepPending();
        // The player said "ok" to both and sent no event: they go, with nothing to say.
        QCOMPARE(log.take(), QStringList{"pending"});
        QVERIFY(link.pendingKeys().isEmpty());
        QCOMPARE(link.lastRefusal(), QString());

        // One answered and one not, expiring together: the unanswered one is said once.
        link.setPage("vote");
        link.feed(R"({"evt":"ack","id":"p-000003"})");
        link.addScore("red", 1);
        m_now += 3000;
        link.sweepPending();
        QCOMPARE(log.take(), (QStringList{"pending", "pending", "pending", "said:no answer from the player"}));
    }

    void realExpiry()
    {
        // The real sweep timer and the real clock: a press nobody answers leaves between 3.0
        // and 3.5 s after it was made.
        RecordingLink link;
        link.setPage("vote");
        QElapsedTimer took;
        took.start();
        QVERIFY(QTest::qWaitFor([&] { return link.pendingKeys().isEmpty(); }, 5000));
        const qint64 ms = took.elapsed();
        QVERIFY2(ms >= 2990 && ms <= 3500, qPrintable(QString::number(ms)));
        QCOMPARE(link.lastRefusal(), QStringLiteral("no answer from the player"));
    }
};

KM_TEST(TestStageLink, "tst_stagelink")

#include "tst_stagelink.moc"
