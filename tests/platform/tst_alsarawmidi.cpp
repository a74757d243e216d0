/*
 * Runs the ALSA raw MIDI backend against a fake device folder whose lines are FIFOs, so no sound
 * card is needed. A test adds nodes, opens a line by its index in lineNames(), writes raw bytes
 * into the FIFO's other end and compares the whole messages that come back through the callback.
 * Those arrive on the backend's own thread, so a mutex-guarded collector gathers them and the test
 * thread polls it. The backend must be open before a writer attaches. The last test covers the
 * backend that has no lines at all.
 */
#include "kmtest.h"
#include "fakemidifolder.h"

#include "platform/alsarawmidi.h"
#include "platform/nullmidibackend.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTest>

#include <ctime>

using km::test::FakeMidiFolder;
using km::test::hexPieces;
using km::test::spacedHex;
using km::test::writeAll;

namespace {

// Collects what the backend delivers, from whichever thread it delivers on.
struct Received {
    QMutex mutex;
    QStringList messages;
    // One entry per message, in step with messages. There is no locked getter for it: delivers()
    // reads it directly, after backend.close().
    QList<QThread *> threads;

    // The lambda captures this, so deliveries land in this very object, which cannot be copied or
    // moved because of its mutex.
    km::MidiBackend::ByteCallback callback()
    {
        return [this](const QByteArray &bytes) {
            QMutexLocker lock(&mutex);
            messages << spacedHex(bytes);
            threads << QThread::currentThread();
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while the backend's thread
    // goes on appending.
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return messages;
    }
    qsizetype count()
    {
        QMutexLocker lock(&mutex);
        return messages.size();
    }
};

// CPU time used by all threads of the process together, so the backend's reader thread counts
// while a sleeping test thread adds next to nothing. 1 s and 500000000 ns give 1500 ms.
double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// Two lines per card, as in /proc/asound/cards; the name the test expects is what follows " - " on
// the first. Cards 3 and 10 are left out so that their names have to come from elsewhere.
const QByteArray cardsText = " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                             "                      HDA Intel PCH at 0xf7f10000 irq 33\n"
                             " 2 [UM1            ]: USB-Audio - UM-ONE\n"
                             "                      Roland UM-ONE at usb-0000:00:14.0-2, full speed\n";

} // namespace

class TestAlsaRawMidi : public QObject {
    Q_OBJECT

private slots:
    void listsNodesByNumberWithCardNames();
    void noFolderMeansNoLines();
    void delivers_data();
    void delivers();
    void survivesWritersComingAndGoing();
    void noCallbackAfterClose();
    void reopenSwitchesLines();
    void openFailures();
    void nullBackend();
};

void TestAlsaRawMidi::listsNodesByNumberWithCardNames()
{
    FakeMidiFolder folder;
    // Added out of order on purpose. Sorting as text would put midiC10D0 before midiC2D0; the
    // expected list has card 10 last and device 0 of card 2 before device 1.
    for (const char *node : {"midiC10D0", "midiC2D1", "midiC0D0", "midiC2D0", "midiC3D0"})
        QVERIFY(folder.addLine(QString::fromLatin1(node)));
    // Not raw MIDI input nodes.
    for (const char *node : {"pcmC0D0p", "controlC0", "midiC1", "midiC1D0x"})
        QVERIFY(folder.addLine(QString::fromLatin1(node)));
    QVERIFY(folder.writeInfo(QStringLiteral("cards"), cardsText));
    // The expected name has no line break, so the newline that ends the id file must be trimmed.
    QVERIFY(folder.writeInfo(QStringLiteral("card10/id"), "Nerro\n"));

    const km::AlsaRawMidiBackend backend(folder.devices(), folder.soundInfo());
    QCOMPARE(backend.name(), QStringLiteral("alsa"));
    // Card 3 has no name anywhere: it is listed by its line number.
    QCOMPARE(backend.lineNames(), (QStringList{"HDA Intel PCH MIDI 1", "UM-ONE MIDI 1", "UM-ONE MIDI 2",
                                               "MIDI input 3", "Nerro MIDI 1"}));
}

void TestAlsaRawMidi::noFolderMeansNoLines()
{
    // Missing folders count as an empty list, not as an error.
    const km::AlsaRawMidiBackend backend(QStringLiteral("/nonexistent/snd"), QStringLiteral("/nonexistent/asound"));
    QVERIFY(backend.lineNames().isEmpty());
    QCOMPARE(backend.noLinesMessage(),
             QStringLiteral("No MIDI input device found. Plug in the MIDI interface and start the player again."));
    QVERIFY(!backend.isOpen());
}

void TestAlsaRawMidi::delivers_data()
{
    // Hex bytes, where each | ends one write to the FIFO.
    QTest::addColumn<QByteArray>("writes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("program change") << QByteArray("C0 05") << QStringList{"C0 05"};
    QTest::newRow("bank, program, song select")
        << QByteArray("B0 00 01 C0 05 F3 02") << QStringList{"B0 00 01", "C0 05", "F3 02"};
    // One status byte serves three data bytes, and each delivered message gets its C0 back.
    QTest::newRow("running status") << QByteArray("C0 01 02 03") << QStringList{"C0 01", "C0 02", "C0 03"};
    // The third write ends one message and starts the next, so message borders must not depend on
    // how the bytes were cut into reads.
    QTest::newRow("split across writes")
        << QByteArray("B0 | 00 | 01 C0 | 05") << QStringList{"B0 00 01", "C0 05"};
    // F8 is a complete one-byte real-time message. It is delivered at once, ahead of the B0
    // message it interrupts, and the B0 00 already read must survive it.
    QTest::newRow("clock inside a split message")
        << QByteArray("B0 00 | F8 | 7F") << QStringList{"F8", "B0 00 7F"};
    // Everything from F0 to F7 is swallowed, even over three writes, and the program change right
    // behind F7 still gets through.
    QTest::newRow("system exclusive over several writes")
        << QByteArray("F0 7E 7F | 09 01 | F7 C0 07") << QStringList{"C0 07"};
}

void TestAlsaRawMidi::delivers()
{
    QFETCH(QByteArray, writes);
    QFETCH(QStringList, expected);

    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC1D0")));
    km::AlsaRawMidiBackend backend(folder.devices(), folder.soundInfo());
    Received received;
    QString error;
    QVERIFY2(backend.open(0, received.callback(), &error), qPrintable(error));
    QVERIFY(backend.isOpen());

    // Without a reader on the FIFO openWriter() gives -1, as reopenSwitchesLines() shows, so this
    // has to follow backend.open().
    const int writer = folder.openWriter(QStringLiteral("midiC1D0"));
    QVERIFY(writer >= 0);
    for (const QByteArray &piece : hexPieces(writes)) {
        QVERIFY(writeAll(writer, piece));
        QThread::msleep(20); // lets the reader see each piece on its own
    }
    // Delivery happens on another thread, so the list is polled until it matches, order included.
    QTRY_COMPARE(received.taken(), expected);
    ::close(writer);
    backend.close();
    QVERIFY(!backend.isOpen());
    // Delivered from the backend's own thread, as a driver's callback would be.
    for (QThread *thread : std::as_const(received.threads))
        QVERIFY(thread != QThread::currentThread());
}

void TestAlsaRawMidi::survivesWritersComingAndGoing()
{
    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC0D0")));
    km::AlsaRawMidiBackend backend(folder.devices(), folder.soundInfo());
    Received received;
    QVERIFY(backend.open(0, received.callback(), nullptr));

    int writer = folder.openWriter(QStringLiteral("midiC0D0"));
    QVERIFY(writer >= 0);
    QVERIFY(writeAll(writer, QByteArray::fromHex("C001")));
    // Waits for the first message before the writer goes, so the quiet spell below starts with
    // nothing left to read.
    QTRY_COMPARE(received.count(), 1);
    ::close(writer);

    // With no writer attached the line must sit quiet rather than wake the reader for ever.
    const double before = processCpuMs();
    QThread::msleep(300);
    // A spinning reader would burn close to the whole 300 ms; a blocked one uses almost none, so
    // half is a wide margin both ways.
    QVERIFY2(processCpuMs() - before < 150, "the reader spins while no writer is attached");

    // The second writer attaches to the line that is still open; the backend is not reopened, and
    // the new message joins the first in the same list.
    writer = folder.openWriter(QStringLiteral("midiC0D0"));
    QVERIFY(writer >= 0);
    QVERIFY(writeAll(writer, QByteArray::fromHex("C002")));
    QTRY_COMPARE(received.taken(), (QStringList{"C0 01", "C0 02"}));
    ::close(writer);
}

void TestAlsaRawMidi::noCallbackAfterClose()
{
    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC0D0")));
    km::AlsaRawMidiBackend backend(folder.devices(), folder.soundInfo());
    Received received;
    QVERIFY(backend.open(0, received.callback(), nullptr));
    const int writer = folder.openWriter(QStringLiteral("midiC0D0"));
    QVERIFY(writer >= 0);
    // By running status these 301 bytes make up to 300 messages, so close() is likely to come
    // while the reader is busy. How many arrive does not matter, only that the count stands still
    // afterwards.
    QVERIFY(writeAll(writer, QByteArray(300, '\x05').prepend('\xC0')));
    backend.close();
    const qsizetype atClose = received.count();
    QThread::msleep(100);
    QCOMPARE(received.count(), atClose);
    ::close(writer);
}

void TestAlsaRawMidi::reopenSwitchesLines()
{
    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC0D0")));
    QVERIFY(folder.addLine(QStringLiteral("midiC1D0")));
    km::AlsaRawMidiBackend backend(folder.devices(), folder.soundInfo());
    Received first;
    Received second;
    QVERIFY(backend.open(0, first.callback(), nullptr));
    QVERIFY(backend.open(1, second.callback(), nullptr));
    // The first line is closed: with its reader gone no writer can attach to its FIFO.
    QCOMPARE(folder.openWriter(QStringLiteral("midiC0D0")), -1);
    const int writer = folder.openWriter(QStringLiteral("midiC1D0"));
    QVERIFY(writer >= 0);
    QVERIFY(writeAll(writer, QByteArray::fromHex("F303")));
    QTRY_COMPARE(second.taken(), QStringList{"F3 03"});
    QCOMPARE(first.count(), 0);
    ::close(writer);
}

void TestAlsaRawMidi::openFailures()
{
    FakeMidiFolder folder;
    QVERIFY(folder.addLine(QStringLiteral("midiC0D0")));
    // A broken line still shows up in lineNames(), but opening it fails with ENOENT.
    QVERIFY(folder.addBrokenLine(QStringLiteral("midiC1D0")));
    QVERIFY(folder.writeInfo(QStringLiteral("card1/id"), "Nerro\n"));
    km::AlsaRawMidiBackend backend(folder.devices(), folder.soundInfo());
    QCOMPARE(backend.lineNames().size(), 2);

    Received received;
    QString error;
    // Two lines exist, so 0 and 1 are valid; 2 is the first index past the end. The message quotes
    // the index as it was passed, negative ones too.
    QVERIFY(!backend.open(2, received.callback(), &error));
    QCOMPARE(error, QStringLiteral("MIDI input line 2 went away"));
    QVERIFY(!backend.open(-1, received.callback(), &error));
    QCOMPARE(error, QStringLiteral("MIDI input line -1 went away"));

    QVERIFY(backend.open(0, received.callback(), &error));
    QVERIFY(!backend.open(1, received.callback(), &error));
    QCOMPARE(error, QStringLiteral("Could not open MIDI input \"Nerro MIDI 1\". Is another program using it? (error %1)")
                        .arg(ENOENT));
    QVERIFY(!backend.isOpen()); // the old line was closed first
    // The same failure without an error string: a null pointer must be accepted on the failing
    // path as well.
    QVERIFY(!backend.open(1, received.callback(), nullptr));
}

void TestAlsaRawMidi::nullBackend()
{
    km::NullMidiBackend backend(QStringLiteral("No MIDI here."));
    QCOMPARE(backend.name(), QStringLiteral("none"));
    QVERIFY(backend.lineNames().isEmpty());
    QString error;
    // The text given to the constructor serves both as the reason open() fails and as the message
    // for having no lines.
    QVERIFY(!backend.open(0, [](const QByteArray &) {}, &error));
    QCOMPARE(error, QStringLiteral("No MIDI here."));
    QVERIFY(!backend.isOpen());
    QCOMPARE(backend.noLinesMessage(), QStringLiteral("No MIDI here."));
}

KM_TEST(TestAlsaRawMidi, "tst_alsarawmidi")
#include "tst_alsarawmidi.moc"
