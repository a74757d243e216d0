/*
 * Drives a TriggerTap with a recording sink behind it and checks three things after a trigger:
 * what the sink received, what the tap remembers and whether fired() went out. Stage triggers and
 * by-hand ones enter through separate methods, both update last(), and only the stage ones update
 * lastFromStage(). A fixed clock is handed in where whole Trigger records are compared. Seeks,
 * console notes and a tap with no sink are covered apart, because each of them skips one part of
 * that path.
 */
#include "kmtest.h"
#include "recordingsink.h"

#include "ui/uicore/triggertap.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

using namespace km::ui;
using Kind = TriggerTap::Kind;
using Source = TriggerTap::Source;
using Trigger = TriggerTap::Trigger;

// These let the enums serve as test columns. The macro specialises a Qt template, so it has to
// stand outside any namespace and name the types in full.
Q_DECLARE_METATYPE(km::ui::TriggerTap::Kind)
Q_DECLARE_METATYPE(km::ui::TriggerTap::Source)

namespace {

using Sink = km::test::RecordingSink;

// Handed to the tap as its clock, which makes the time in a Trigger predictable. It is too large
// for 32 bits, so a time squeezed into an int would fail the comparison.
constexpr qint64 kNow = 1700000000123;

// Runs one trigger of the given kind through the tap.
void fire(TriggerTap &tap, Kind kind, Source source, int value)
{
    // Console counts as by hand here, so it takes the same methods as Hand and differs only in the
    // source passed along.
    const bool byHand = source != Source::Stage;
    switch (kind) {
    case Kind::ArmedSong: byHand ? tap.selectSongByHand(source, value) : tap.selectSong(value); break;
    case Kind::Cue: byHand ? tap.cueByHand(source, value) : tap.cue(value); break;
    // Play and stop carry no number, so value is ignored for them.
    case Kind::Started: byHand ? tap.playByHand(source) : tap.play(); break;
    case Kind::BlackedOut: byHand ? tap.stopByHand(source) : tap.stop(); break;
    case Kind::None: break;
    }
}

} // namespace

// The trigger tap: what it forwards, what it remembers from where, and its words.
class TestTriggerTap : public QObject {
    Q_OBJECT

private slots:
    void startsEmpty();
    void remembers_data();
    void remembers();
    void firedSeesThePlayersNewState();
    void consoleIsNotedNotForwarded();
    void seekIsNotATrigger();
    void nullSinkStillRemembers();
    void words_data();
    void words();
};

void TestTriggerTap::startsEmpty()
{
    TriggerTap tap(nullptr);
    // Before any trigger both the value and the time are -1, and the source is Stage although
    // nothing came from there.
    const Trigger start {Kind::None, -1, Source::Stage, -1};
    QCOMPARE(tap.last(), start);
    QCOMPARE(tap.lastFromStage(), start);
    QVERIFY(TriggerTap::activityText(tap.last()).isNull());
}

void TestTriggerTap::remembers_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Source>("source");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("forwarded");
    QTest::addColumn<int>("remembered");
    QTest::newRow("stage song") << Kind::ArmedSong << Source::Stage << 12 << "select 12" << 12;
    QTest::newRow("stage cue") << Kind::Cue << Source::Stage << 4 << "cue 4" << 4;
    // A large code is forwarded and remembered as it is, neither clamped nor checked against a
    // number of cues.
    QTest::newRow("stage trigger code kept") << Kind::Cue << Source::Stage << 16300 << "cue 16300" << 16300;
    // The 0 is only filler for the value column; a trigger without a number is remembered with -1.
    QTest::newRow("stage play") << Kind::Started << Source::Stage << 0 << "play" << -1;
    QTest::newRow("stage stop") << Kind::BlackedOut << Source::Stage << 0 << "stop" << -1;
    QTest::newRow("hand song") << Kind::ArmedSong << Source::Hand << 3 << "select 3" << 3;
    QTest::newRow("hand cue") << Kind::Cue << Source::Hand << 2 << "cue 2" << 2;
    QTest::newRow("hand play") << Kind::Started << Source::Hand << 0 << "play" << -1;
    QTest::newRow("console stop") << Kind::BlackedOut << Source::Console << 0 << "stop" << -1;
}

void TestTriggerTap::remembers()
{
    QFETCH(Kind, kind);
    QFETCH(Source, source);
    QFETCH(int, value);
    QFETCH(QString, forwarded);
    QFETCH(int, remembered);

    Sink sink;
    TriggerTap tap(&sink, nullptr, [] { return kNow; });
    // An earlier stage trigger, to see whether a by-hand one leaves it alone.
    tap.cue(0);
    const Trigger earlierStage = tap.lastFromStage();
    // The earlier cue is wiped from the record, and the spy is attached only after it, so the
    // counts below cover the one trigger under test.
    sink.calls.clear();
    QSignalSpy fired(&tap, &TriggerTap::fired);

    fire(tap, kind, source, value);
    QCOMPARE(sink.calls, QStringList {forwarded});
    QCOMPARE(fired.count(), 1);
    const Trigger expected {kind, remembered, source, kNow};
    QCOMPARE(tap.last(), expected);
    // For the row "hand song" last() becomes song 3, while lastFromStage() still holds cue 0 from
    // the setup.
    QCOMPARE(tap.lastFromStage(), source == Source::Stage ? expected : earlierStage);
}

void TestTriggerTap::firedSeesThePlayersNewState()
{
    Sink sink;
    TriggerTap tap(&sink);
    QStringList seen;
    // The slot runs inside the emit and copies what the sink has received by then. If fired() went
    // out before the forwarding, the first entry would be empty instead of "cue 3".
    connect(&tap, &TriggerTap::fired, this, [&] { seen << sink.calls.join(QLatin1Char(',')); });
    tap.cueByHand(Source::Hand, 3);
    tap.play();
    QCOMPARE(seen, (QStringList {QStringLiteral("cue 3"), QStringLiteral("cue 3,play")}));
}

void TestTriggerTap::consoleIsNotedNotForwarded()
{
    Sink sink;
    TriggerTap tap(&sink, nullptr, [] { return kNow; });
    QSignalSpy fired(&tap, &TriggerTap::fired);
    // Unlike stopByHand() with a Console source, this call only records: the sink stays untouched,
    // yet fired() is still emitted.
    tap.noteConsole(Kind::Cue, 2);
    QVERIFY(sink.calls.isEmpty());
    QCOMPARE(fired.count(), 1);
    QCOMPARE(tap.last(), (Trigger {Kind::Cue, 2, Source::Console, kNow}));
    QCOMPARE(TriggerTap::activityText(tap.last()), QStringLiteral("cue 3"));
    QCOMPARE(tap.lastFromStage().kind, Kind::None);
}

void TestTriggerTap::seekIsNotATrigger()
{
    Sink sink;
    TriggerTap tap(&sink);
    QSignalSpy fired(&tap, &TriggerTap::fired);
    tap.playFrom(Source::Hand, 1500.0);
    // The seek does reach the sink, but it emits nothing and leaves last() as it was.
    QCOMPARE(sink.calls, QStringList {QStringLiteral("from 1500")});
    QCOMPARE(fired.count(), 0);
    QCOMPARE(tap.last().kind, Kind::None);
    // Through the sink interface the default does nothing at all.
    static_cast<km::TriggerSink &>(tap).playFrom(2000.0);
    // The one call is still the 1500 from above, so the 2000 never arrived.
    QCOMPARE(sink.calls.size(), 1);
    QCOMPARE(fired.count(), 0);
}

void TestTriggerTap::nullSinkStillRemembers()
{
    TriggerTap tap(nullptr, nullptr, [] { return kNow; });
    QSignalSpy fired(&tap, &TriggerTap::fired);
    tap.selectSong(7);
    tap.stopByHand(Source::Hand);
    tap.playFrom(Source::Hand, 10.0);
    // Three calls but two signals, since the seek is not counted. The stop by hand then replaces
    // the song in last() but not in lastFromStage().
    QCOMPARE(fired.count(), 2);
    QCOMPARE(tap.last(), (Trigger {Kind::BlackedOut, -1, Source::Hand, kNow}));
    QCOMPARE(tap.lastFromStage(), (Trigger {Kind::ArmedSong, 7, Source::Stage, kNow}));
}

void TestTriggerTap::words_data()
{
    // The kind is an int here so that a row can hold 9, which is no Kind at all.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("activity");
    QTest::newRow("armed") << int(Kind::ArmedSong) << 5 << "armed song 5";
    // Cues are stored from 0 and spoken from 1, while a song number is said as stored: 5 stays
    // "armed song 5".
    QTest::newRow("cue counts from 1") << int(Kind::Cue) << 0 << "cue 1";
    QTest::newRow("started") << int(Kind::Started) << -1 << "started";
    QTest::newRow("blacked out") << int(Kind::BlackedOut) << -1 << "blacked out";
    QTest::newRow("none") << int(Kind::None) << -1 << QString();
    QTest::newRow("unknown kind") << 9 << 1 << QString();
}

void TestTriggerTap::words()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QString, activity);
    const QString text = TriggerTap::activityText({Kind(kind), value, Source::Stage, 0});
    QCOMPARE(text, activity);
    // QString treats a null and an empty string as equal, so the comparison above would let an
    // empty one pass where null is expected.
    QCOMPARE(text.isNull(), activity.isNull());

    QCOMPARE(TriggerTap::sourceWords(Source::Stage), QStringLiteral("from Stage Nerro"));
    QCOMPARE(TriggerTap::sourceWords(Source::Hand), QStringLiteral("by hand"));
    QCOMPARE(TriggerTap::sourceWords(Source::Console), QStringLiteral("from the console"));
    // A source outside the enum falls back to the console's words.
    QCOMPARE(TriggerTap::sourceWords(Source(7)), QStringLiteral("from the console"));
}

KM_TEST(TestTriggerTap, "tst_triggertap")
#include "tst_triggertap.moc"
