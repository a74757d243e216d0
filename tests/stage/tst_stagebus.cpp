/*
 * Drives the stage bus from the outside: commands and player notes go in, and the acks, events,
 * activity entries, snapshots and wall changes that come out are compared. Most cases go through a
 * BusRig, whose bus runs on a stage thread of its own, so settle() has to come between submitting
 * and reading what was sent back. State held by the bus itself is read inside onStage(). The bus
 * takes its time from rig.clockMs, which stands still until a test moves it, so bursts and refills
 * come out as exact numbers.
 */
#include "kmtest.h"

#include "busrig.h"
#include "capture.h"

#include "platform/triggersink.h"
#include "stage/stagedocument.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace km;
using namespace km::test;

namespace {

QString text(const StageJson &value, const char *key) { return value.value(QLatin1String(key)).toString(); }

// Counts on the stage thread, because the bus may write to its activity log there. The verdict
// must match exactly, so an empty one finds the entries without a verdict. An empty textPart is
// contained in every text and so filters nothing.
int countEntries(BusRig &rig, const QString &verdict, const QString &textPart = QString())
{
    int count = 0;
    rig.onStage([&] {
        for (const StageActivityEntry &entry : rig.host.bus()->activity().entries)
            if (entry.verdict == verdict && entry.text.contains(textPart))
                ++count;
    });
    return count;
}

StageJson objectWith(const QString &key, const StageJson &value)
{
    StageJson object = StageJson::makeObject();
    object.insert(key, value);
    return object;
}

// Records each player call together with the thread it ran on; the two lists grow in step. There
// is no lock, so the calls and the reads have to happen on one thread, which is what the test
// using it checks.
class SinkOnThread : public TriggerSink {
public:
    QStringList calls;
    QList<QThread *> threads;
    void selectSong(int n) override { note(QStringLiteral("select %1").arg(n)); }
    void cue(int n) override { note(QStringLiteral("cue %1").arg(n)); }
    void play() override { note(QStringLiteral("play")); }
    void stop() override { note(QStringLiteral("stop")); }

private:
    void note(const QString &call)
    {
        calls << call;
        threads << QThread::currentThread();
    }
};

} // namespace

// Each case builds its own rig, bus or host, so no revision, id count or rate bucket carries over
// from one to the next. Qt Test runs a slot ending in _data first and then calls its partner once
// per row.
class TestStageBus : public QObject {
    Q_OBJECT

private slots:
    void acksNumberCommandsWithoutIds();
    void rateLimits_data();
    void rateLimits();
    void ratesCountWhenCommandsWereHandedOver_data();
    void ratesCountWhenCommandsWereHandedOver();
    void onceOnlyCommandsApplyOnce();
    void phonesOfOneNameKeepTheirOwnLimits();
    void refusalsLeaveTheRevision_data();
    void refusalsLeaveTheRevision();
    void sizeRefusalsAreAnsweredAsRefusals_data();
    void sizeRefusalsAreAnsweredAsRefusals();
    void outboxOverflowResendsTheWholeState();
    void snapshotAndHealthBeforeAndAfterOpening();
    void showVerbsReachThePlayerOnItsThread();
    void pagesAndTheWall();
    void roundsCountOnAfterAResume();
    void stopWaitsForABusyStageThread();
    void playerNotesMakePageCommands();
    void talliesReplaceTheRoundsCounts();
    void consoleLinesWithoutAnApp();
    void helperPhaseInSnapshotAndHealth_data();
    void helperPhaseInSnapshotAndHealth();
};

// The bus makes up an id for a command that has none, counting from c-000001 with six digits. An
// unknown verb is still acked, as a refusal, so a sender is not left waiting.
void TestStageBus::acksNumberCommandsWithoutIds()
{
    BusRig rig;
    QVERIFY(rig.start());
    for (int i = 0; i < 3; ++i)
        rig.host.submit(busCommand(StageCommand::Ping));
    StageCommand unknown = busCommand(StageCommand::NoVerb);
    unknown.verbText = QStringLiteral("nosuch");
    rig.host.submit(unknown);
    rig.settle();
    const QList<StageJson> acks = rig.acks();
    QCOMPARE(acks.size(), 4);
    QCOMPARE(text(acks[0], "id"), QStringLiteral("c-000001"));
    QCOMPARE(text(acks[1], "id"), QStringLiteral("c-000002"));
    QCOMPARE(text(acks[2], "id"), QStringLiteral("c-000003"));
    // The default of true makes a missing "ok" fail here instead of passing as a refusal.
    QCOMPARE(acks[3].value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(text(acks[3], "err"), QStringLiteral("err.unknown"));
    // Each ping's pong comes before its ack; the unknown verb's warning quotes it.
    QCOMPARE(rig.ofKind(QStringLiteral("pong")).size(), 3);
    bool quoted = false;
    for (const StageJson &log : rig.ofKind(QStringLiteral("log")))
        quoted = quoted || (text(log, "text").contains(QLatin1String("nosuch")) && text(log, "level") == "warn");
    QVERIFY(quoted);
}

// In the first row every command has a device of its own and so spends only one token of that
// sender's bucket. Only the limit shared by the whole bus can then refuse. The other rows keep one
// device and reach the sender's limit long before the 400.
void TestStageBus::rateLimits_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("devicePerCommand");
    QTest::addColumn<int>("admitted");
    QTest::newRow("the bus-wide limit: 401 phones") << int(SourceLan) << true << 400;
    QTest::newRow("one phone") << int(SourceLan) << false << 40;
    QTest::newRow("the app's own pages") << int(SourceApp) << false << 20;
}

// Sends two commands more than the limit, so the last two have to be the refused ones. With the
// app's pages, commands 0 to 19 pass and 20 and 21 get err.rate.
void TestStageBus::rateLimits()
{
    QFETCH(int, source);
    QFETCH(bool, devicePerCommand);
    QFETCH(int, admitted);
    BusRig rig;
    QVERIFY(rig.start());
    // Everything lands in one millisecond; two refused ones write one warning between them.
    for (int i = 0; i < admitted + 2; ++i)
        rig.host.submit(busCommand(StageCommand::Ping, StageSource(source),
                                   devicePerCommand ? QStringLiteral("phone-%1").arg(i) : QStringLiteral("phone")));
    rig.settle();
    const QList<StageJson> acks = rig.acks();
    QCOMPARE(acks.size(), admitted + 2);
    for (int i = 0; i < acks.size(); ++i) {
        const bool ok = acks[i].value(QStringLiteral("ok")).toBool();
        QVERIFY2(ok == (i < admitted), qPrintable(QString::number(i)));
        if (!ok)
            QCOMPARE(text(acks[i], "err"), QStringLiteral("err.rate"));
    }
    QCOMPARE(countEntries(rig, QStringLiteral("err.rate")), 1);
    // The bus-wide row is left out because its shared limit is used up at this moment, so a new
    // device would be refused as well.
    if (!devicePerCommand) {
        // Another device of the same source has a bucket of its own.
        rig.host.submit(busCommand(StageCommand::Ping, StageSource(source), QStringLiteral("other")));
        rig.settle();
        QVERIFY(rig.acks().last().value(QStringLiteral("ok")).toBool());
    }
    // A second later the bucket has refilled: admitted again, and a new warning may be written.
    rig.clockMs += 1000;
    // Fifty is more than the largest burst of one sender, 40, so some of these are refused in each
    // row. Those refusals bring the number of warnings from one to two, however many there are.
    for (int i = 0; i < 50; ++i)
        rig.host.submit(busCommand(StageCommand::Ping, StageSource(source), QStringLiteral("phone")));
    rig.settle();
    QCOMPARE(countEntries(rig, QStringLiteral("err.rate")), 2);
}

// A command's handover stamp, not its arrival, decides how much its bucket has refilled. In the
// first row the stamps run from 3000 ms to 50 ms before the bus's clock, which spreads the 60
// commands over 59 refills.
void TestStageBus::ratesCountWhenCommandsWereHandedOver_data()
{
    // Stamps are set apart by stepMs from the bus's clock plus firstMs; -1 leaves them
    // unstamped. Every command reaches the bus at one and the same time, as after a stall.
    QTest::addColumn<qint64>("firstMs");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("admitted");
    // 60 handed over at 20 a second over the 3 s the bus was held: 40 held plus 59 x 50 ms
    // of refill, never fewer than one token at hand.
    QTest::newRow("twenty a second, taken 3 s late") << qint64(-3000) << qint64(50) << 60 << 60;
    // The same commands counted on arrival: the burst of 40 and no refill.
    QTest::newRow("twenty a second, not stamped") << qint64(-3000) << qint64(-1) << 60 << 40;
    // A stamp does not make a flood paced: 42 in one millisecond leave two refused.
    QTest::newRow("a flood handed over at once") << qint64(-3000) << qint64(0) << 42 << 40;
    // Stamps ahead of the bus's clock count as now, so they lend nothing.
    QTest::newRow("stamped ahead of the bus") << qint64(1000) << qint64(50) << 42 << 40;
}

void TestStageBus::ratesCountWhenCommandsWereHandedOver()
{
    QFETCH(qint64, firstMs);
    QFETCH(qint64, stepMs);
    QFETCH(int, sent);
    QFETCH(int, admitted);
    BusRig rig;
    QVERIFY(rig.start());
    for (int i = 0; i < sent; ++i) {
        StageCommand command = busCommand(StageCommand::Ping, SourcePanel);
        // A negative step leaves handedMs at its default, and the bus then counts the command at
        // its own time. The clock is not moved in the loop, so such commands all share one moment.
        if (stepMs >= 0)
            command.handedMs = rig.clockMs + firstMs + i * stepMs;
        rig.host.submit(command);
    }
    rig.settle();
    const QList<StageJson> acks = rig.acks();
    QCOMPARE(acks.size(), sent);
    for (int i = 0; i < acks.size(); ++i)
        QVERIFY2(acks[i].value(QStringLiteral("ok")).toBool() == (i < admitted), qPrintable(QString::number(i)));
}

// Every phone paired by PIN is called "Remote": each paired device keeps its own bucket and
// its own recent ids, while the activity log still names it.
void TestStageBus::phonesOfOneNameKeepTheirOwnLimits()
{
    BusRig rig;
    QVERIFY(rig.start());
    // Both phones send the same device name and differ only in deviceId, so a bucket or an id list
    // kept by name would mix them up.
    const auto fromPhone = [](StageCommand::Verb verb, const QString &device) {
        StageCommand command = busCommand(verb, SourceLan, QStringLiteral("Remote"));
        command.deviceId = device;
        return command;
    };
    // The 41st ping, at index 40, is one over the burst of 40 and is refused. The ping after it
    // comes from the second phone, whose bucket is still full, so index 41 passes again.
    for (int i = 0; i < 41; ++i)
        rig.host.submit(fromPhone(StageCommand::Ping, QStringLiteral("dev-0001")));
    rig.host.submit(fromPhone(StageCommand::Ping, QStringLiteral("dev-0002")));
    rig.settle();
    const QList<StageJson> acks = rig.acks();
    QCOMPARE(acks.size(), 42);
    for (int i = 0; i < acks.size(); ++i)
        QVERIFY2(acks[i].value(QStringLiteral("ok")).toBool() == (i != 40), qPrintable(QString::number(i)));

    // Both phones use the id x1. If ids were remembered by name, the second would count as a
    // repeat and red would stop at 3 instead of reaching 6.
    for (const QString &device : {QStringLiteral("dev-0003"), QStringLiteral("dev-0004")}) {
        StageCommand add = fromPhone(StageCommand::ScoreAdd, device);
        add.id = QStringLiteral("x1");
        add.team = QStringLiteral("red");
        add.value = 3;
        rig.host.submit(add);
    }
    rig.settle();
    double red = 0;
    rig.onStage([&] { red = rig.host.bus()->document().state.value("scores").value("red").toDouble(); });
    QCOMPARE(red, 6.0);
    QStringList named;
    rig.onStage([&] {
        for (const StageActivityEntry &entry : rig.host.bus()->activity().entries) {
            if (entry.verdict == QLatin1String("ok") && entry.text.contains(QLatin1String("score.add")))
                named.append(entry.source);
        }
    });
    QCOMPARE(named, QStringList({QStringLiteral("lan/Remote"), QStringLiteral("lan/Remote")}));
}

// A sender that gets no ack may send the same command again, so a repeated id must be answered
// without being applied. Here x1 sent twice gets two good acks with one revision, red goes up by 3
// only once, and one activity entry is written.
void TestStageBus::onceOnlyCommandsApplyOnce()
{
    BusRig rig;
    QVERIFY(rig.start());
    auto add = [](const QString &device, const QString &id) {
        StageCommand command = busCommand(StageCommand::ScoreAdd, SourceLan, device);
        command.id = id;
        command.team = QStringLiteral("red");
        command.value = 3;
        return command;
    };
    rig.host.submit(add(QStringLiteral("a"), QStringLiteral("x1")));
    rig.host.submit(add(QStringLiteral("a"), QStringLiteral("x1")));
    rig.settle();
    QList<StageJson> acks = rig.acks();
    QCOMPARE(acks.size(), 2);
    QVERIFY(acks[0].value(QStringLiteral("ok")).toBool() && acks[1].value(QStringLiteral("ok")).toBool());
    QCOMPARE(acks[0].value(QStringLiteral("rev")), acks[1].value(QStringLiteral("rev")));
    double red = 0;
    rig.onStage([&] { red = rig.host.bus()->document().state.value("scores").value("red").toDouble(); });
    QCOMPARE(red, 3.0);
    QCOMPARE(countEntries(rig, QStringLiteral("ok"), QStringLiteral("score.add")), 1);

    // The same id from another device is its own command.
    rig.host.submit(add(QStringLiteral("b"), QStringLiteral("x1")));
    rig.settle();
    rig.onStage([&] { red = rig.host.bus()->document().state.value("scores").value("red").toDouble(); });
    QCOMPARE(red, 6.0);

    // Of 65 controls the first id is forgotten: repeated, it is applied again.
    for (int i = 1; i <= 65; ++i) {
        StageCommand control = busCommand(StageCommand::Control, SourceLan, QStringLiteral("c"));
        control.id = QStringLiteral("k%1").arg(i);
        control.controlId = QStringLiteral("fog");
        control.value = 1;
        rig.submitAt(control, 100);
    }
    rig.settle();
    const int before = rig.ofKind(QStringLiteral("control")).size();
    QCOMPARE(before, 65);
    // The order matters: k2 has to be tried first. Applying k1 again puts it back on the list and
    // pushes out the oldest id, which is k2, so k2 sent after it would be applied too.
    for (const QString &id : {QStringLiteral("k2"), QStringLiteral("k1")}) {
        StageCommand again = busCommand(StageCommand::Control, SourceLan, QStringLiteral("c"));
        again.id = id;
        again.controlId = QStringLiteral("fog");
        rig.submitAt(again, 100);
    }
    rig.settle();
    QCOMPARE(rig.ofKind(QStringLiteral("control")).size(), 66); // k1 again, not k2
}

// Each row is refused for its own reason: a patch that touches "rev", which the bus keeps for
// itself, a page the app does not list, and a control it does not have.
void TestStageBus::refusalsLeaveTheRevision_data()
{
    QTest::addColumn<StageCommand>("command");
    QTest::addColumn<QString>("code");
    StageCommand reserved = busCommand(StageCommand::StateSet);
    reserved.patch = objectWith(QStringLiteral("rev"), StageJson(qint64(5)));
    QTest::newRow("a reserved key") << reserved << "err.reserved";
    StageCommand page = busCommand(StageCommand::Page);
    page.page = QStringLiteral("quiz");
    QTest::newRow("a page the app lacks") << page << "err.no_page";
    StageCommand control = busCommand(StageCommand::Control);
    control.controlId = QStringLiteral("smoke");
    QTest::newRow("a control the app lacks") << control << "err.control";
}

// A refusal may leave exactly two marks, an ack with the error and one activity entry. The ack
// still carries the current revision, and no state event goes out, since nothing changed for a
// page to follow.
void TestStageBus::refusalsLeaveTheRevision()
{
    QFETCH(StageCommand, command);
    QFETCH(QString, code);
    BusRig rig;
    QVERIFY(rig.start());
    // Settling before the revision is read, and clearing the events after it, keeps the events of
    // the opening out of the counts below.
    rig.settle();
    int rev = -1;
    rig.onStage([&] { rev = rig.host.bus()->document().rev; });
    rig.events.clear();
    rig.host.submit(command);
    rig.settle();
    QCOMPARE(rig.acks().size(), 1);
    QCOMPARE(text(rig.acks()[0], "err"), code);
    QCOMPARE(rig.acks()[0].value(QStringLiteral("rev")).toInt(), rev);
    QVERIFY(rig.ofKind(QStringLiteral("state")).isEmpty());
    QCOMPARE(countEntries(rig, code), 1);
}

// Each of these commands is fine in itself and is refused only because its result would not fit in
// the nearly full document. They write through different parts of the state, so each path has to
// check the size before it keeps or announces a change.
void TestStageBus::sizeRefusalsAreAnsweredAsRefusals_data()
{
    QTest::addColumn<StageCommand>("command");
    StageCommand set = busCommand(StageCommand::ScoreSet);
    set.team = QStringLiteral("blue");
    set.value = 1;
    QTest::newRow("score.set") << set;
    StageCommand add = busCommand(StageCommand::ScoreAdd);
    add.team = QStringLiteral("blue");
    add.value = 1;
    QTest::newRow("score.add") << add;
    StageCommand mark = busCommand(StageCommand::SongMark);
    mark.songId = QStringLiteral("opener");
    mark.played = true;
    QTest::newRow("song.mark") << mark;
    StageCommand open = busCommand(StageCommand::RoundOpen);
    open.roundKind = QStringLiteral("poll");
    open.roundSpec = objectWith(QStringLiteral("q"), StageJson(qint64(2)));
    QTest::newRow("round.open") << open;
    // Not the open round, so the change cannot shrink the document by dropping "open_round".
    StageCommand close = busCommand(StageCommand::RoundClose);
    // r-000001 is the first of the two rounds that the test opens before it fills the document;
    // the second one is the round still open.
    close.roundId = QStringLiteral("r-000001");
    QTest::newRow("round.close") << close;
    StageCommand clear = busCommand(StageCommand::RoundClear);
    clear.roundId = QStringLiteral("r-000001");
    QTest::newRow("round.clear") << clear;
}

// Opens two rounds, fills the document almost to its limit and then sends the row's command. The
// refusal has to leave everything as it was: the revision, the state and the rounds that pages
// have been told of.
void TestStageBus::sizeRefusalsAreAnsweredAsRefusals()
{
    QFETCH(StageCommand, command);
    BusRig rig;
    QVERIFY(rig.start());
    StageCommand open = busCommand(StageCommand::RoundOpen);
    open.roundKind = QStringLiteral("poll");
    open.roundSpec = StageJson::makeObject();
    rig.host.submit(open);
    open.roundKind = QStringLiteral("score");
    rig.host.submit(open);
    rig.settle();
    // Fill the document to a few bytes under its limit.
    qint64 size = 0;
    rig.onStage([&] { size = rig.host.bus()->document().state.compactLength(); });
    // The key, its quotes, the colon and the comma make 12 bytes, and sizeof counts the ending
    // null as a 13th. Taking off those 13 and 4 more leaves the document 5 bytes under kMaxBytes,
    // as long as no other field changes its length. The x's take one byte each, so characters and
    // bytes agree.
    const qint64 room = StageDocument::kMaxBytes - size - qint64(sizeof("\"filler\":\"\",")) - 4;
    StageCommand fill = busCommand(StageCommand::StateSet);
    fill.patch = objectWith(QStringLiteral("filler"), StageJson(QString(int(room), QLatin1Char('x'))));
    rig.host.submit(fill);
    rig.settle();
    // If the fill itself were refused, the document would have plenty of room and the check below
    // would prove nothing.
    QVERIFY(rig.acks().last().value(QStringLiteral("ok")).toBool());

    int rev = -1;
    rig.onStage([&] { rev = rig.host.bus()->document().rev; });
    rig.events.clear();
    rig.host.submit(command);
    rig.settle();
    QCOMPARE(rig.acks().size(), 1);
    QCOMPARE(rig.acks()[0].value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(text(rig.acks()[0], "err"), QStringLiteral("err.too_big"));
    QCOMPARE(rig.acks()[0].value(QStringLiteral("rev")).toInt(), rev);
    QVERIFY(rig.ofKind(QStringLiteral("state")).isEmpty());
    QVERIFY(rig.ofKind(QStringLiteral("round")).isEmpty());
    QCOMPARE(countEntries(rig, QStringLiteral("err.too_big")), 1);

    // True no-ops stay accepted: closing when no round is open.
    rig.events.clear();
    rig.onStage([&] {
        StageCommand close = busCommand(StageCommand::RoundClose);
        // No round has this number, so the close changes nothing and needs no room. It is accepted
        // although the document is still full.
        close.roundId = QStringLiteral("r-000099");
        rig.host.bus()->submit(close);
    });
    rig.settle();
    QVERIFY(rig.acks()[0].value(QStringLiteral("ok")).toBool());
}

// The outbox holds 256 messages for the page. When it overflows, messages are lost and the page
// can no longer rely on the single changes, so the bus queues the whole state for it to start from
// again.
void TestStageBus::outboxOverflowResendsTheWholeState()
{
    BusRig rig;
    QVERIFY(rig.start());
    // Nothing drains the outbox here: controls pile up until it overflows.
    for (int i = 0; i < 300; ++i) {
        StageCommand control = busCommand(StageCommand::Control);
        control.controlId = QStringLiteral("fog");
        control.value = i;
        rig.submitAt(control, 60);
    }
    rig.settle();
    int size = 0;
    int dropped = 0;
    int wholeStates = 0;
    rig.onStage([&] {
        StageOutbox &outbox = rig.host.bus()->outbox();
        size = outbox.size();
        dropped = outbox.dropped;
        // Changes to the state and whole states share the kind "state"; only a whole one is
        // counted here, known by the word "state" in its body.
        for (const StageOutboxMessage &message : outbox.queue)
            wholeStates += message.kind == QLatin1String("state") && message.body.contains(QStringLiteral("state"));
    });
    QCOMPARE(size, 256);
    // The whole state takes one of the 256 places, which leaves 255 for the rest. Of 300 controls
    // at least 45 must then be lost.
    QVERIFY(dropped > 44);
    QCOMPARE(wholeStates, 1); // one whole state, replaced in place by each newer one
    // 300 commands 60 ms apart span 18 s; the warning is said at most once a second.
    const int warnings = countEntries(rig, QString(), QStringLiteral("the page is not keeping up"));
    // If each control takes one place, the outbox is full after about 255 of them, some 15.3 s in.
    // Only the last 2.7 s then overflow, which at one warning a second makes about three.
    QVERIFY2(warnings >= 2 && warnings <= 4, qPrintable(QString::number(warnings)));
    StageJson health;
    // Nothing has been submitted since the outbox was read, so the health report must show the
    // very same numbers.
    rig.onStage([&] { health = rig.host.bus()->buildHealth(); });
    QCOMPARE(health.value("bus").value("dropped").toInt(), dropped);
    QCOMPARE(health.value("bus").value("queue").toInt(), 256);
}

// A snapshot or health request carries a number that comes back with the answer, so a caller can
// tell its answers apart. A bus that is not open yet still answers both with complete but empty
// values, while it drops commands without a word.
void TestStageBus::snapshotAndHealthBeforeAndAfterOpening()
{
    // A bus that has not been opened, on a thread of its own.
    QThread thread;
    auto *bus = new StageBus;
    bus->moveToThread(&thread);
    // The bus lives on the other thread and may not be deleted from this one. Tying deleteLater to
    // the end of the thread has it deleted there.
    QObject::connect(&thread, &QThread::finished, bus, &QObject::deleteLater);
    thread.start();
    QList<QPair<qulonglong, StageJson>> snapshots;
    QList<QPair<qulonglong, StageJson>> healths;
    QList<StageJson> events;
    // The receiver belongs to the test's thread, so the signals are queued to it and the lists are
    // touched by this thread alone. It is declared after the lists and therefore goes first, which
    // ends the connections before the lists disappear.
    QObject receiver;
    connect(bus, &StageBus::snapshotReady, &receiver, [&](qulonglong t, const StageJson &s) { snapshots << qMakePair(t, s); });
    connect(bus, &StageBus::healthReady, &receiver, [&](qulonglong t, const StageJson &h) { healths << qMakePair(t, h); });
    connect(bus, &StageBus::stageEvent, &receiver, [&](const StageJson &e) { events << e; });
    QMetaObject::invokeMethod(bus, "submit", Qt::QueuedConnection, Q_ARG(km::StageCommand, busCommand(StageCommand::Ping)));
    QMetaObject::invokeMethod(bus, "requestSnapshot", Qt::QueuedConnection, Q_ARG(qulonglong, 7));
    QMetaObject::invokeMethod(bus, "requestHealth", Qt::QueuedConnection, Q_ARG(qulonglong, 7));
    QMetaObject::invokeMethod(bus, "requestHealth", Qt::QueuedConnection, Q_ARG(qulonglong, 8));
    // Queued calls run in the order they were posted. Once both health answers are here, the ping
    // and the snapshot request before them have been handled too, so the check for no events below
    // does not come too early.
    QTRY_COMPARE(healths.size(), 2);
    QCOMPARE(snapshots.size(), 1);
    QVERIFY(events.isEmpty()); // no pong, no ack before the app is open
    QCOMPARE(snapshots[0].first, 7ull);
    QCOMPARE(healths[0].first, 7ull);
    QCOMPARE(healths[1].first, 8ull);
    const StageJson closed = snapshots[0].second;
    QCOMPARE(closed.value("player").value("version").toString(), QString());
    QCOMPARE(closed.value("app").value("id").toString(), QString());
    QCOMPARE(closed.value("app").value("phase").toString(), QStringLiteral("loading"));
    // An app that is not open has an empty array of pages, not a missing member, so a reader can
    // loop over it without a special case.
    QVERIFY(closed.value("app").value("pages").isArray() && closed.value("app").value("pages").items.isEmpty());
    QCOMPARE(closed.value("round").kind, StageJson::Null);
    QCOMPARE(closed.value("show").value("armed").toInt(), -1);
    QCOMPARE(closed.value("show").value("kind").toString(), QStringLiteral("song"));
    QVERIFY(closed.value("show").value("songs").items.isEmpty());
    const StageJson health = healths[0].second;
    QCOMPARE(health.value("helper").value("up").toBool(true), false);
    // -1 stands for no frame yet, because 0 would read as a frame that came just now. The wall's
    // last_paint_ms follows the same rule.
    QCOMPARE(health.value("helper").value("last_frame_ms").toInt(), -1);
    QCOMPARE(health.value("relay").value("mode").toString(), QStringLiteral("off"));
    QCOMPARE(health.value("wall").value("painted").toInt(), 0);
    QCOMPARE(health.value("wall").value("last_paint_ms").toInt(), -1);
    QCOMPARE(health.value("wall").value("visible").toBool(true), false);
    // No wall has said where the page layer goes: no slot.
    QCOMPARE(health.value("wall").value("slot").toInt(), -1);
    QCOMPARE(health.value("wall").value("slots").toInt(), 0);

    // Opened on its thread: the app, its first page and the songs show.
    const Show show = busShow();
    const StageBusSetup setup = busSetup();
    // The lambda holds setup by reference, so openShow has to finish on the bus's thread before
    // this function goes on.
    km::blockingCall(bus, [bus, &setup, &show] { bus->openShow(setup, &show); });
    QMetaObject::invokeMethod(bus, "noteSongPhase", Qt::QueuedConnection, Q_ARG(int, 0), Q_ARG(int, 1), Q_ARG(double, 0));
    QMetaObject::invokeMethod(bus, "requestSnapshot", Qt::QueuedConnection, Q_ARG(qulonglong, 9));
    QTRY_COMPARE(snapshots.size(), 2);
    const StageJson open = snapshots[1].second;
    QCOMPARE(open.value("player").value("show").toString(), QStringLiteral("Stage App"));
    QCOMPARE(open.value("app").value("name").toString(), QStringLiteral("Quiz"));
    QCOMPARE(open.value("app").value("page").toString(), QStringLiteral("intro"));
    QCOMPARE(open.value("app").value("pages").items.size(), 2);
    // The snapshot gives 7 for the armed song, not the index 0 passed to noteSongPhase, so a
    // reader must not use it as a place in the songs list.
    QCOMPARE(open.value("show").value("armed").toInt(), 7);
    QCOMPARE(open.value("show").value("kind").toString(), QStringLiteral("interlude"));
    QCOMPARE(open.value("show").value("songs").items.size(), 2);
    QCOMPARE(open.value("health").value("page").value("page").toString(), QStringLiteral("intro"));
    QCOMPARE(open.value("state").value("rev").toInt(), 1);
    QCOMPARE(open.value("health").value("wall").value("slots").toInt(), 0);

    // A wall that carries the page says where.
    QMetaObject::invokeMethod(bus, "noteWallSlots", Qt::QueuedConnection, Q_ARG(int, 5), Q_ARG(int, 2), Q_ARG(int, 6));
    QMetaObject::invokeMethod(bus, "requestHealth", Qt::QueuedConnection, Q_ARG(qulonglong, 10));
    QTRY_COMPARE(healths.size(), 3);
    QCOMPARE(healths[2].second.value("wall").value("slot").toInt(), 5);
    QCOMPARE(healths[2].second.value("wall").value("level").toInt(), 2);
    QCOMPARE(healths[2].second.value("wall").value("slots").toInt(), 6);
    // The bus has to be gone before the lists and the show it was given leave the scope, so the
    // test waits for the thread to end.
    thread.quit();
    thread.wait();
}

// Commands are taken on the stage thread, but the player may only be called on its own. The
// context object belongs to the test's thread, which plays the player's part here, and the four
// calls have to arrive there in the order they were sent.
void TestStageBus::showVerbsReachThePlayerOnItsThread()
{
    BusRig rig;
    QVERIFY(rig.start());
    SinkOnThread sink;
    QObject context;
    rig.host.connectShowControl(&context, &sink);
    StageCommand arm = busCommand(StageCommand::ShowArm);
    arm.songSelect = 3;
    rig.host.submit(arm);
    StageCommand cue = busCommand(StageCommand::ShowCue);
    cue.cueIndex = 2;
    rig.host.submit(cue);
    rig.host.submit(busCommand(StageCommand::ShowStart));
    rig.host.submit(busCommand(StageCommand::ShowStop));
    // The calls reach this thread through its event loop, so the test has to keep that running
    // while it waits; a plain compare would find an empty list.
    QTRY_COMPARE(sink.calls.size(), 4);
    QCOMPARE(sink.calls, (QStringList {"select 3", "cue 2", "play", "stop"}));
    for (QThread *thread : sink.threads)
        QCOMPARE(thread, QThread::currentThread());
}

// Follows what the wall is told when pages change and when the app is hidden and shown. Each
// opacity is recorded with its fade time in milliseconds.
void TestStageBus::pagesAndTheWall()
{
    BusRig rig;
    QVERIFY(rig.start());
    rig.settle();
    auto page = [](const QString &name, int q) {
        StageCommand command = busCommand(StageCommand::Page);
        command.page = name;
        command.args = objectWith(QStringLiteral("q"), StageJson(qint64(q)));
        command.hasArgs = true;
        return command;
    };
    rig.host.submit(page(QStringLiteral("vote"), 1));
    rig.host.submit(page(QStringLiteral("vote"), 1)); // the same again: no new fade
    StageCommand faded = page(QStringLiteral("vote"), 2);
    faded.hasFade = true;
    faded.fadeInMs = 1000.9;
    rig.host.submit(faded);
    rig.settle();
    // Three page commands give only two fades: the first takes the 250 ms used when a command
    // names no time, the repeat gives none, and 1000.9 ms is cut to 1000. All three are still
    // announced as page events.
    QCOMPARE(rig.opacities, (QList<QPair<double, int>> {{1.0, 250}, {1.0, 1000}}));
    QCOMPARE(rig.ofKind(QStringLiteral("page")).size(), 3);

    // Hidden, then an opacity, then shown again: the wall gets the stored opacity at once.
    rig.opacities.clear();
    StageCommand hide = busCommand(StageCommand::AppVisible);
    hide.on = false;
    rig.host.submit(hide);
    StageCommand half = busCommand(StageCommand::AppOpacity);
    half.value = 0.5;
    rig.host.submit(half);
    StageCommand show = busCommand(StageCommand::AppVisible);
    show.on = true;
    rig.host.submit(show);
    rig.host.submit(show); // already visible: nothing more
    rig.settle();
    QCOMPARE(rig.visibilities, (QList<bool> {false, true, true}));
    // Hiding sends 0.0 at once. The 0.5 given while hidden is only stored, since sending it would
    // bring the page back into sight, and goes out when the app is shown. The second show adds no
    // opacity.
    QCOMPARE(rig.opacities, (QList<QPair<double, int>> {{0.0, 0}, {0.5, 0}}));
    StageJson health;
    rig.onStage([&] { health = rig.host.bus()->buildHealth(); });
    QCOMPARE(health.value("wall").value("wanted").toBool(), true);
    QCOMPARE(health.value("wall").value("opacity").toDouble(), 0.5);
}

// After a resume the next round number is one above the highest in the restored state. With rounds
// 1 and 4 that is r-000005; counting the rounds would give 3, and with more rounds such a count
// could hit a number in use and overwrite its result.
void TestStageBus::roundsCountOnAfterAResume()
{
    StageBusSetup setup = busSetup();
    setup.resumed = true;
    StageJson old = StageJson::makeObject();
    old.insert(QStringLiteral("kind"), StageJson(QStringLiteral("poll")));
    old.insert(QStringLiteral("phase"), StageJson(QStringLiteral("closed")));
    old.insert(QStringLiteral("closed_ms"), StageJson(qint64(5)));
    StageJson rounds = StageJson::makeObject();
    rounds.insert(QStringLiteral("r-000001"), old);
    rounds.insert(QStringLiteral("r-000004"), old);
    StageJson state = StageJson::makeObject();
    state.insert(QStringLiteral("rev"), StageJson(qint64(12)));
    state.insert(QStringLiteral("rounds"), rounds);
    setup.resumedState = state;
    BusRig rig;
    QVERIFY(rig.start(setup));
    StageCommand open = busCommand(StageCommand::RoundOpen);
    open.roundKind = QStringLiteral("poll");
    open.roundSpec = StageJson::makeObject();
    rig.host.submit(open);
    rig.settle();
    const QList<StageJson> opened = rig.ofKind(QStringLiteral("round"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(text(opened[0], "round_id"), QStringLiteral("r-000005"));
    StageJson first;
    rig.onStage([&] { first = rig.host.bus()->document().state.value("rounds").value("r-000001"); });
    QCOMPARE(first, old); // the resumed round is untouched

    // A new session starts the count again.
    rig.host.submit(busCommand(StageCommand::AppRestart));
    open.roundKind = QStringLiteral("score");
    rig.host.submit(open);
    rig.settle();
    QCOMPARE(text(rig.ofKind(QStringLiteral("round")).last(), "round_id"), QStringLiteral("r-000001"));
}

// Stopping must not leave the stage thread running behind the host. When the patience of 50 ms
// runs out, the host says so once on stderr and goes on waiting until the thread is done.
void TestStageBus::stopWaitsForABusyStageThread()
{
    StreamCapture err(stderr);
    BusRig rig;
    QVERIFY(rig.start());
    rig.host.setStopPatienceForTesting(50);
    // Posted to the bus's thread, so this returns at once and the sleep holds up the stage thread,
    // not the test.
    QMetaObject::invokeMethod(rig.host.bus(), [] { QThread::msleep(400); }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    rig.host.stop();
    // The sleep may begin a little before the clock is started, so the test asks for 350 of the
    // 400 ms. A stop that gave up when its patience ran out would return after about 50.
    QVERIFY(clock.elapsed() >= 350);
    QVERIFY(!rig.host.isStarted());
    const QStringList lines = err.takeLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QLatin1String("stage app: the stage thread is still busy")), qPrintable(lines[0]));
    rig.host.stop(); // a second stop does nothing
}

// With an unusable app the host does not start, yet it still answers console lines. It takes "APP
// status", capitals included, and prints that there is no app. It returns false for "song 2",
// which tells the caller that the line is not its own.
void TestStageBus::consoleLinesWithoutAnApp()
{
    StreamCapture out(stdout);
    StageHost host;
    StageBusSetup setup = busSetup();
    setup.app.usable = false;
    Show show;
    QVERIFY(!host.start(setup, &show));
    QVERIFY(!host.isStarted());
    QVERIFY(host.consoleLine(QStringLiteral("APP status")));
    QVERIFY(!host.consoleLine(QStringLiteral("song 2")));
    host.noteAfter(true); // nothing to reach, nothing happens
    QCOMPARE(out.takeLines(), QStringList {QStringLiteral("no stage app in this show")});
}

// The player only reports what happens in a song, and the bus turns that into page commands. Each
// page event names what caused it: a cue, the backstop after the song, or a stage trigger.
void TestStageBus::playerNotesMakePageCommands()
{
    BusRig rig;
    AppCue vote;
    vote.present = true;
    vote.page = QStringLiteral("vote");
    vote.argsText = "{}";
    AppCue intro = vote;
    intro.page = QStringLiteral("intro");
    // The cues have to be in the show before the rig starts, because the bus is given the show
    // when it opens.
    rig.show.songs[0].appCues = {vote, intro};
    rig.show.songs[0].after = intro;
    QVERIFY(rig.start());
    rig.host.noteSongPhase(0, 0, 0);
    rig.host.noteAppCue(0);
    // The clock does not move in this test, so this repeat always falls within the two seconds.
    // Without the second arming below, the later cue 0 would be dropped in the same way.
    rig.host.noteAppCue(0); // within two seconds: done once
    rig.host.noteAppCue(1); // the guard is per cue
    rig.host.noteAppCue(7); // no such cue
    rig.host.noteSongPhase(0, 0, 0);
    rig.host.noteAppCue(0); // armed again: done at once
    rig.host.noteAfter(true);
    rig.host.noteStageTrigger(16256);
    rig.host.noteStageTrigger(16258);
    rig.host.noteStageTrigger(16255 - 128); // program 127 of bank 126: nothing
    rig.settle();
    QStringList pages;
    for (const StageJson &page : rig.ofKind(QStringLiteral("page")))
        pages << text(page, "page") + QLatin1Char('/') + text(page, "source");
    // Of the notes above, six make a page: cue 0, cue 1, cue 0 after the second arming, the note
    // after the song, and triggers 16256 and 16258. The repeated cue, cue 7 and trigger 16127
    // leave nothing.
    QCOMPARE(pages, (QStringList {"vote/cue", "intro/cue", "vote/cue", "intro/backstop", "intro/trigger", "intro/cue"}));
    const QList<StageJson> songs = rig.ofKind(QStringLiteral("song"));
    // One event for each of the two noteSongPhase calls; the page changes in between add none.
    QCOMPARE(songs.size(), 2);
    QCOMPARE(text(songs[0], "phase"), QStringLiteral("armed"));
    QCOMPARE(text(songs[0], "song_id"), QStringLiteral("opener"));
    QCOMPARE(songs[0].value(QStringLiteral("year")).kind, StageJson::Null);
}

// A tally replaces the earlier one as a whole and is not added to it. After {"total":3,"a":3} and
// {"total":5,"b":5} the round has no "a" left and its total is 5, not 8.
void TestStageBus::talliesReplaceTheRoundsCounts()
{
    BusRig rig;
    QVERIFY(rig.start());
    StageCommand open = busCommand(StageCommand::RoundOpen);
    open.roundKind = QStringLiteral("poll");
    open.roundSpec = StageJson::makeObject();
    rig.host.submit(open);
    // Queued to the bus after the round is opened, so r-000001 is there when the first tally
    // arrives.
    auto tally = [&](const QByteArray &json) {
        QMetaObject::invokeMethod(rig.host.bus(), "noteTally", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("r-000001")), Q_ARG(km::StageJson, StageJson::parse(json)));
    };
    tally(R"({"total":3,"a":3})");
    tally(R"({"total":5,"b":5,"as_of_ms":12})");
    tally(R"({"total":5,"b":5,"as_of_ms":12})"); // the same again: no change
    rig.settle();
    StageJson round;
    rig.onStage([&] { round = rig.host.bus()->document().state.value("rounds").value("r-000001"); });
    QCOMPARE(round.value("tally"), StageJson::parse(R"({"total":5,"b":5,"as_of_ms":12})"));
    QStringList lines;
    for (const StageJson &log : rig.ofKind(QStringLiteral("log")))
        if (text(log, "source") == QLatin1String("vote"))
            lines << text(log, "text");
    // The log lines give the counts but leave out as_of_ms. The third tally equals the second, so
    // it writes no line and sends no round event.
    QCOMPARE(lines, (QStringList {"round r-000001 tally total=3 a=3", "round r-000001 tally total=5 b=5"}));
    QCOMPARE(rig.ofKind(QStringLiteral("round")).size(), 3); // opened, then two tallies

    // Clearing resets the counts to a zero total and says so.
    StageCommand clear = busCommand(StageCommand::RoundClear);
    // The command names no round, and the bus applies it to r-000001, the only one there is.
    rig.host.submit(clear);
    rig.settle();
    const StageJson cleared = rig.ofKind(QStringLiteral("round")).last();
    QCOMPARE(cleared.value("cleared").toBool(), true);
    QCOMPARE(cleared.value("tally"), StageJson::parse(R"({"total":0})"));
    rig.onStage([&] { round = rig.host.bus()->document().state.value("rounds").value("r-000001"); });
    QCOMPARE(round.value("tally"), StageJson::parse(R"({"total":0})"));
}


// The phase shown is made from two sources, the helper's own words and the page's report. "ready"
// is not a word of the helper: it is shown when the page reports while the helper is warm. "up"
// holds for warm, ready and live only, so it falls as soon as a reload or restart is taken, while
// the page's own flag falls later, once the helper names a new phase.
void TestStageBus::helperPhaseInSnapshotAndHealth_data()
{
    // Steps: a phase the web engine helper names, "page-ready" for the page saying it is
    // ready, "reload" and "restart" for the app verbs taken by the bus.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("pageReady");
    const QStringList live {"starting", "warm", "page-ready", "live"};
    QTest::newRow("before the helper speaks") << QStringList() << "loading" << false << false;
    QTest::newRow("starting") << QStringList {"starting"} << "starting" << false << false;
    QTest::newRow("warm, page not ready") << QStringList {"starting", "warm"} << "warm" << true << false;
    QTest::newRow("page ready") << QStringList {"starting", "warm", "page-ready"} << "ready" << true << true;
    QTest::newRow("live") << live << "live" << true << true;
    QTest::newRow("stalled") << live + QStringList {"stalled"} << "stalled" << false << false;
    QTest::newRow("dead") << live + QStringList {"dead"} << "dead" << false << false;
    QTest::newRow("absent") << QStringList {"absent"} << "absent" << false << false;
    // A reload keeps the page that is up counted as ready until the helper says otherwise.
    QTest::newRow("reload while live") << live + QStringList {"reload"} << "restarting" << false << true;
    QTest::newRow("reload while starting") << QStringList {"starting", "reload"} << "restarting" << false << false;
    QTest::newRow("reloaded page ready again")
        << live + QStringList {"reload", "warm", "page-ready"} << "ready" << true << true;
    QTest::newRow("restart taken") << live + QStringList {"restart"} << "restarting" << false << true;
    QTest::newRow("restart under way")
        << live + QStringList {"restart", "restarting"} << "restarting" << false << false;
    QTest::newRow("restarted and live")
        << live + QStringList {"restart", "restarting", "starting", "warm", "page-ready", "live"} << "live" << true
        << true;
}

void TestStageBus::helperPhaseInSnapshotAndHealth()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, phase);
    QFETCH(bool, up);
    QFETCH(bool, pageReady);
    BusRig rig;
    QVERIFY(rig.start());
    StageBus *bus = rig.host.bus();
    StageJson snapshot;
    // All steps and the snapshot run in one go on the stage thread, so nothing else can change the
    // phase between the last step and the reading.
    rig.onStage([&] {
        for (const QString &step : steps) {
            if (step == QLatin1String("page-ready"))
                bus->notePageReady({QStringLiteral("intro"), QStringLiteral("vote")}, 1);
            else if (step == QLatin1String("reload"))
                bus->submit(busCommand(StageCommand::AppReload));
            else if (step == QLatin1String("restart"))
                bus->submit(busCommand(StageCommand::AppRestart));
            else
                bus->noteHelperPhase(step, QString());
        }
        snapshot = bus->buildSnapshot();
    });
    QCOMPARE(snapshot.value("app").value("phase").toString(), phase);
    // The default is the opposite of what is expected, so a missing member fails the row whichever
    // value it wants. The page's flag below is read in the same way.
    QCOMPARE(snapshot.value("health").value("helper").value("up").toBool(!up), up);
    QCOMPARE(snapshot.value("health").value("page").value("ready").toBool(!pageReady), pageReady);
}

// The test class is declared in a .cpp file, so the output of moc has to be included at the end,
// after the class; without it the class has no meta-object and does not link.
KM_TEST(TestStageBus, "tst_stagebus")
#include "tst_stagebus.moc"
