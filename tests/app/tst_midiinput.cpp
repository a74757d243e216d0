/*
 * Drives MidiInput from bytes written into a fake device folder up to the triggers that a recorder
 * collects as text. The bytes are read away from the main thread, shown to the tap message by
 * message, and handed to the decoder by a queued call on the main thread. Tests that expect
 * triggers from a written line therefore wait with the event loop running, while feed() needs
 * neither line nor queue. Recorder and decoder are declared before the input, so they outlive it.
 */
#include "kmtest.h"
#include "triggerrecorder.h"
#include "../platform/fakemidifolder.h"

#include "app/midiinput.h"
#include "app/miditriggerdecoder.h"
#include "platform/alsarawmidi.h"
#include "platform/nullmidibackend.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <memory>

using km::MidiInput;
using km::MidiTriggerDecoder;
using km::test::FakeMidiFolder;
using km::test::hexPieces;
using km::test::TriggerRecorder;
using km::test::writeAll;

namespace {

// Lines: 0 "HDA Intel PCH MIDI 1", 1 "UM-ONE MIDI 1", 2 "Nerro MIDI 1".
struct ThreeLines {
    FakeMidiFolder folder;
    // Carries the setup result to the test, because a QVERIFY inside the constructor would return
    // from the constructor only and let the test run on.
    bool ready = false;

    ThreeLines()
    {
        // Cards 0 and 2 take their names from the text after the dash in "cards". Card 5 has no
        // entry there, so its name has to come from card5/id.
        ready = folder.addLine(QStringLiteral("midiC0D0")) && folder.addLine(QStringLiteral("midiC2D0"))
                && folder.addLine(QStringLiteral("midiC5D0"))
                && folder.writeInfo(QStringLiteral("cards"), " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                                             " 2 [UM1            ]: USB-Audio - UM-ONE\n")
                && folder.writeInfo(QStringLiteral("card5/id"), "Nerro\n");
    }
    std::unique_ptr<km::MidiBackend> backend() const
    {
        return std::make_unique<km::AlsaRawMidiBackend>(folder.devices(), folder.soundInfo());
    }
};

const QString noLines =
    QStringLiteral("No MIDI input device found. Plug in the MIDI interface and start the player again.");

} // namespace

class TestMidiInput : public QObject {
    Q_OBJECT

private slots:
    void triggersArriveOnTheMainThread_data();
    void triggersArriveOnTheMainThread();
    void openFailures();
    void failedNameSearchKeepsTheOpenLine();
    void failedOpenLeavesTheInputClosed();
    void noLinesAtAll();
    void tapSeesEachMessageFirst();
    void pendingBytesDroppedWithTheInput();
    void feedGoesStraightToTheDecoder();
    void platformQuestions();
};

void TestMidiInput::triggersArriveOnTheMainThread_data()
{
    // With byName set only "name" is used, otherwise only "line"; the other column holds a filler.
    // A bar in "writes" separates pieces that are written one at a time.
    QTest::addColumn<bool>("byName");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("lineName");
    QTest::addColumn<QByteArray>("writes");
    QTest::addColumn<QStringList>("expected");

    // Program 0 without a bank gives "play", not "cue 0".
    QTest::newRow("by number: song select and play")
        << false << 1 << QString() << "midiC2D0" << "UM-ONE MIDI 1" << QByteArray("F3 01 C0 00")
        << QStringList{"select 1", "play"};
    QTest::newRow("negative number opens line 0")
        << false << -3 << QString() << "midiC0D0" << "HDA Intel PCH MIDI 1" << QByteArray("C0 05")
        << QStringList{"cue 5"};
    // Bank 1 and program 5 give 1 * 128 + 5 = 133. Both messages are cut between writes, so half a
    // message must survive until the next read.
    QTest::newRow("by number: bank and program split across writes")
        << false << 2 << QString() << "midiC5D0" << "Nerro MIDI 1" << QByteArray("B0 | 00 01 | C0 | 05")
        << QStringList{"cue 133"};
    // The clock byte F8 falls between C0 and its next data byte without ending the running status,
    // so 02 and 03 each count as a program change.
    QTest::newRow("by name, ignoring case: running status with a clock")
        << true << -1 << "nerro" << "midiC5D0" << "Nerro MIDI 1" << QByteArray("C0 01 | F8 02 | 03")
        << QStringList{"cue 1", "cue 2", "cue 3"};
    // All three names contain "MIDI 1", and the lowest line wins. Bank 127 gives 127 * 128 + 0 =
    // 16256; with a bank set, program 0 is a cue and no longer "play".
    QTest::newRow("by name: first line that matches")
        << true << -1 << "MIDI 1" << "midiC0D0" << "HDA Intel PCH MIDI 1" << QByteArray("B0 00 7F C0 00")
        << QStringList{"cue 16256"};
    // The system exclusive message spans two writes and yields no trigger, and the program change
    // right after it still decodes.
    QTest::newRow("by empty name: line 0, system exclusive dropped")
        << true << -1 << "" << "midiC0D0" << "HDA Intel PCH MIDI 1" << QByteArray("F0 7E 7F | 09 F7 | C0 06")
        << QStringList{"cue 6"};
}

void TestMidiInput::triggersArriveOnTheMainThread()
{
    QFETCH(bool, byName);
    QFETCH(int, line);
    QFETCH(QString, name);
    QFETCH(QString, node);
    QFETCH(QString, lineName);
    QFETCH(QByteArray, writes);
    QFETCH(QStringList, expected);

    ThreeLines lines;
    QVERIFY(lines.ready);
    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    decoder.setModeLookup([](int, MidiTriggerDecoder::Mode *mode) {
        *mode = MidiTriggerDecoder::Timeline;
        return true;
    });
    MidiInput input(&decoder, lines.backend());
    QString error;
    QVERIFY2(byName ? input.openByName(name, &error) : input.open(line, &error), qPrintable(error));
    QVERIFY(input.isOpen());
    QCOMPARE(input.lineName(), lineName);

    const int writer = lines.folder.openWriter(node);
    QVERIFY(writer >= 0);
    for (const QByteArray &piece : hexPieces(writes)) {
        QVERIFY(writeAll(writer, piece));
        // Gives the reader time to take each piece by itself; without the pause several pieces
        // could be read as one and the split would go untested.
        QThread::msleep(20);
    }
    // Keeps the event loop running while it waits. A plain QCOMPARE would look before the queued
    // calls had been delivered.
    QTRY_COMPARE(sink.triggers, expected);
    ::close(writer);
    for (QThread *thread : std::as_const(sink.threads))
        QCOMPARE(thread, QThread::currentThread());

    input.close();
    QVERIFY(!input.isOpen());
    QVERIFY(input.lineName().isEmpty());
}

void TestMidiInput::openFailures()
{
    ThreeLines lines;
    QVERIFY(lines.ready);
    MidiInput input(nullptr, lines.backend());
    QCOMPARE(input.backendLineNames(), (QStringList{"HDA Intel PCH MIDI 1", "UM-ONE MIDI 1", "Nerro MIDI 1"}));

    QString error;
    // Three lines are numbered 0 to 2, so 3 is the first number past the end. Unlike a negative
    // number, it is refused and not moved to a valid line.
    QVERIFY(!input.open(3, &error));
    QCOMPARE(error, QStringLiteral("There is no MIDI input line 3. This machine has lines 0-2 (see --midi-list)."));
    // The line name must contain the wanted name, not the other way round: "Nerro MIDI 1" does not
    // contain "Stage Nerro". km::chooseMidiLine accepts both directions.
    QVERIFY(!input.openByName(QStringLiteral("Stage Nerro"), &error));
    QCOMPARE(error, QStringLiteral("No MIDI input line matches \"Stage Nerro\". Detected lines: HDA Intel PCH MIDI 1; "
                                   "UM-ONE MIDI 1; Nerro MIDI 1. (see --midi-list)"));
    QVERIFY(!input.open(7, nullptr)); // no sentence wanted, none written
    QVERIFY(!input.isOpen());
}

void TestMidiInput::failedNameSearchKeepsTheOpenLine()
{
    ThreeLines lines;
    QVERIFY(lines.ready);
    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    MidiInput input(&decoder, lines.backend());
    QVERIFY(input.openByName(QStringLiteral("um-one"), nullptr));
    QString error;
    // A search without a match must leave the open line alone, whereas open() with a bad number
    // closes it.
    QVERIFY(!input.openByName(QStringLiteral("Stage Nerro"), &error));
    QVERIFY(input.isOpen());
    QCOMPARE(input.lineName(), QStringLiteral("UM-ONE MIDI 1"));

    const int writer = lines.folder.openWriter(QStringLiteral("midiC2D0"));
    QVERIFY(writer >= 0);
    // A cue arriving now proves that the line is still being read, not merely that its name was
    // kept.
    QVERIFY(writeAll(writer, QByteArray::fromHex("C009")));
    QTRY_COMPARE(sink.triggers, QStringList{"cue 9"});
    ::close(writer);
}

void TestMidiInput::failedOpenLeavesTheInputClosed()
{
    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC0D0")));
    QVERIFY(folder.addBrokenLine(QStringLiteral("midiC1D0")));
    MidiInput input(nullptr, std::make_unique<km::AlsaRawMidiBackend>(folder.devices(), folder.soundInfo()));
    QVERIFY(input.open(0, nullptr));
    // No card information was written to this folder, so the name falls back to the line number,
    // counted from 0.
    QCOMPARE(input.lineName(), QStringLiteral("MIDI input 0"));

    QString error;
    QVERIFY(!input.open(1, &error));
    QCOMPARE(error, QStringLiteral("Could not open MIDI input \"MIDI input 1\". Is another program using it? (error %1)")
                        .arg(ENOENT));
    QVERIFY(!input.isOpen());
    QVERIFY(input.lineName().isEmpty());

    // Opening again after a failure must work, and it also sets up the next check, which needs an
    // open line to close.
    QVERIFY(input.open(0, nullptr));
    QVERIFY(!input.open(5, &error)); // a number past the end closes the open line too
    QVERIFY(!input.isOpen());
    QVERIFY(input.lineName().isEmpty());
}

void TestMidiInput::noLinesAtAll()
{
    FakeMidiFolder folder;
    MidiInput alsa(nullptr, std::make_unique<km::AlsaRawMidiBackend>(folder.devices(), folder.soundInfo()));
    QString error;
    QVERIFY(!alsa.open(0, &error));
    QCOMPARE(error, noLines);
    // Without this the second check could pass on the text left by the first call.
    error.clear();
    QVERIFY(!alsa.openByName(QStringLiteral("anything"), &error));
    QCOMPARE(error, noLines);

    // A backend that has its own reason for having no lines gets that reason reported in place of
    // the general sentence.
    MidiInput none(nullptr, std::make_unique<km::NullMidiBackend>(QStringLiteral("This machine has no MIDI.")));
    QVERIFY(!none.open(0, &error));
    QCOMPARE(error, QStringLiteral("This machine has no MIDI."));
    QVERIFY(!none.openByName(QString(), &error));
    QCOMPARE(error, QStringLiteral("This machine has no MIDI."));
}

void TestMidiInput::tapSeesEachMessageFirst()
{
    ThreeLines lines;
    QVERIFY(lines.ready);
    // Atomic because the tap raises it on the reading thread while the main thread uses it.
    std::atomic<int> tapped {0};
    QMutex mutex;
    QStringList tapMessages;
    km::test::TapOrderRecorder sink;
    sink.tapped = &tapped;
    MidiTriggerDecoder decoder(&sink);
    MidiInput input(&decoder, lines.backend());
    input.setTap([&](const QByteArray &bytes) {
        QMutexLocker lock(&mutex);
        tapMessages << QString::fromLatin1(bytes.toHex(' ').toUpper());
        ++tapped;
    });
    QVERIFY(input.open(0, nullptr));
    const int writer = lines.folder.openWriter(QStringLiteral("midiC0D0"));
    QVERIFY(writer >= 0);
    // Five messages: a program change, a clock, a program change by running status, a note and a
    // last program change. Only the three program changes become cues.
    QVERIFY(writeAll(writer, QByteArray::fromHex("C001 F8 02 90 3C 64 C0 03")));
    QTRY_COMPARE(sink.triggers, (QStringList{"cue 1", "cue 2", "cue 3"}));
    ::close(writer);
    // The tap list is read without the mutex from here on, which relies on close() having ended
    // the tap calls.
    input.close();

    // The tap sees every message, also those the decoder ignores, in arrival order.
    QCOMPARE(tapMessages, (QStringList{"C0 01", "F8", "C0 02", "90 3C 64", "C0 03"}));
    QCOMPARE(sink.tappedAtCue.size(), 3);
    // The cues are messages 1, 3 and 5, so at least that many taps must have come before them.
    // These are lower bounds, since the reader may already be further ahead when the main thread
    // handles a cue.
    QVERIFY(sink.tappedAtCue.at(0) >= 1);
    QVERIFY(sink.tappedAtCue.at(1) >= 3);
    QVERIFY(sink.tappedAtCue.at(2) >= 5);
}

void TestMidiInput::pendingBytesDroppedWithTheInput()
{
    ThreeLines lines;
    QVERIFY(lines.ready);
    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    std::atomic<int> tapped {0};
    // On the heap so that it can be deleted while its queued call is still waiting.
    auto *input = new MidiInput(&decoder, lines.backend());
    // With the event loop idle, the tap is the test's only sign that the message has been read.
    input->setTap([&](const QByteArray &) { ++tapped; });
    QVERIFY(input->open(0, nullptr));
    const int writer = lines.folder.openWriter(QStringLiteral("midiC0D0"));
    QVERIFY(writer >= 0);
    QVERIFY(writeAll(writer, QByteArray::fromHex("C004")));
    // Wait without running the event loop, so the queued call stays pending.
    for (int waited = 0; tapped.load() == 0 && waited < 5000; waited += 10)
        QThread::msleep(10);
    QCOMPARE(tapped.load(), 1);
    // The tap runs before the decoder call is queued, so this leaves time for the call to be
    // posted.
    QThread::msleep(50);
    delete input;
    ::close(writer);
    // Decoder and recorder are still alive here, so a call that outlived the input would show up
    // as "cue 4".
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(sink.triggers.isEmpty());
}

void TestMidiInput::feedGoesStraightToTheDecoder()
{
    TriggerRecorder sink;
    MidiTriggerDecoder decoder(&sink);
    MidiInput input(&decoder, std::make_unique<km::NullMidiBackend>(QString()));
    input.feed(QByteArray::fromHex("F305C000"));
    QCOMPARE(sink.triggers, (QStringList{"select 5", "play"})); // no event loop needed

    MidiInput withoutDecoder(nullptr, std::make_unique<km::NullMidiBackend>(QString()));
    // There is nothing to compare: the test is that feeding bytes without a decoder returns
    // normally.
    withoutDecoder.feed(QByteArray::fromHex("C001"));
}

void TestMidiInput::platformQuestions()
{
    QCOMPARE(MidiInput::backendName(), QStringLiteral("alsa"));
    QCOMPARE(MidiInput::noLinesMessage(), noLines);
    // Both sides look at the machine running the test, so the lists are compared with each other
    // and not with fixed names.
    QCOMPARE(MidiInput::lineNames(), km::AlsaRawMidiBackend().lineNames());
    MidiInput input(nullptr);
    QCOMPARE(input.backendLineNames(), MidiInput::lineNames());
}

KM_TEST(TestMidiInput, "tst_midiinput")
#include "tst_midiinput.moc"
