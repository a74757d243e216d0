/*
 * Checks how a list of raw MIDI line names becomes labels, and how a wanted name and number are
 * turned into one line plus a sentence for the user. No device is involved: the functions get
 * plain lists and the tables hold the full expected result. A name outranks a number, an exact
 * match outranks a similar one, and a number counts only when no name is given. With neither to go
 * by, a single line is taken, but two lines are left for the user to pick from.
 */
#include "kmtest.h"

#include "dmx/midilinechoice.h"

#include <QTest>

using km::MidiLineChoice;

class TestMidiLineChoice : public QObject {
    Q_OBJECT

private slots:
    void labels_data();
    void labels();
    void listText();
    void choice_data();
    void choice();
};

void TestMidiLineChoice::labels_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("labels");

    // Names are counted without regard to case, yet each label keeps its own spelling. The empty
    // name at index 2 becomes "MIDI input 3", because these labels count from 1.
    QTest::newRow("same name in other case, and an empty one")
        << QStringList{"USB MIDI", "usb midi", ""} << QStringList{"USB MIDI", "usb midi (2)", "MIDI input 3"};
    QTest::newRow("all blank") << QStringList{" ", "", "\t"}
                               << QStringList{"MIDI input 1", "MIDI input 2", "MIDI input 3"};
    QTest::newRow("blanks collapsed") << QStringList{"  Stage   Nerro  "} << QStringList{"Stage Nerro"};
    QTest::newRow("three alike") << QStringList{"Port", "port", "PORT"}
                                 << QStringList{"Port", "port (2)", "PORT (3)"};
    // The second "Port" would become "Port (2)", but a real name already has that label, so it
    // moves on to 3.
    QTest::newRow("a name that looks like a counted label")
        << QStringList{"Port", "Port (2)", "Port"} << QStringList{"Port", "Port (2)", "Port (3)"};
    // A name may contain QString::arg place markers, so it must be put in as text and never be
    // filled in again.
    QTest::newRow("percent signs kept") << QStringList{"A %1 B", "a %1 b"} << QStringList{"A %1 B", "a %1 b (2)"};
}

void TestMidiLineChoice::labels()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, labels);

    const std::vector<km::MidiLineEntry> entries = km::midiLineEntries(names);
    // Checked first so that at() in the loop stays within the entries.
    QCOMPARE(static_cast<qsizetype>(entries.size()), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const km::MidiLineEntry &entry = entries.at(static_cast<size_t>(i));
        QCOMPARE(entry.label, labels.at(i));
        // The entry keeps the raw name, blanks included; only the label is tidied. The line is the
        // index from 0, even where the label counts from 1.
        QCOMPARE(entry.name, names.at(i));
        QCOMPARE(entry.line, static_cast<int>(i));
    }
}

void TestMidiLineChoice::listText()
{
    QCOMPARE(km::midiLinesText(km::midiLineEntries({"UM-ONE", "Stage Nerro"})),
             QStringLiteral("line 0 UM-ONE; line 1 Stage Nerro"));
    QCOMPARE(km::midiLinesText({}), QString());
}

void TestMidiLineChoice::choice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("wantedName");
    // -1 means that no number was asked for; in the "line" column it means that no line was
    // chosen.
    QTest::addColumn<int>("wantedLine");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");

    const QStringList two{"UM-ONE", "Stage Nerro"};

    // An empty list is settled before name or number are looked at.
    QTest::newRow("nothing plugged in")
        << QStringList{} << "Stage Nerro" << 0 << -1 << QString() << int(MidiLineChoice::NotChosen)
        << "Nothing is plugged into this machine's MIDI socket, so Stage Nerro cannot trigger the show. "
           "The show still runs by hand.";
    QTest::newRow("by name, no number asked")
        << two << "Stage Nerro" << -1 << 1 << "Stage Nerro" << int(MidiLineChoice::ByName)
        << "MIDI is on \"Stage Nerro\", line 1.";
    QTest::newRow("by name on the asked number")
        << two << "stage nerro" << 1 << 1 << "Stage Nerro" << int(MidiLineChoice::ByName)
        << "MIDI is on \"Stage Nerro\", line 1.";
    QTest::newRow("by name, moved")
        << two << "Stage Nerro" << 0 << 1 << "Stage Nerro" << int(MidiLineChoice::ByNameMoved)
        << "\"Stage Nerro\" is on line 1 tonight, not line 0. Using it anyway.";
    QTest::newRow("blanks around the wanted name")
        << two << "  UM-ONE \t" << -1 << 0 << "UM-ONE" << int(MidiLineChoice::ByName)
        << "MIDI is on \"UM-ONE\", line 0.";
    // The wanted name equals the raw name, not the label, whose blanks are collapsed. An exact
    // match therefore has to try both.
    QTest::newRow("the listed name with doubled blanks")
        << QStringList{"UM-ONE", "Stage  Nerro"} << "stage  nerro" << -1 << 1 << "Stage Nerro"
        << int(MidiLineChoice::ByName) << "MIDI is on \"Stage Nerro\", line 1.";
    // Only outer blanks are trimmed from the wanted name. With two inner blanks it equals neither
    // the raw name nor the label, and neither text contains the other.
    QTest::newRow("inner blanks of the wanted name are kept")
        << QStringList{"UM-ONE", "Stage Nerro"} << "Stage  Nerro" << -1 << -1 << QString()
        << int(MidiLineChoice::NotChosen)
        << "\"Stage  Nerro\" is not plugged in. This machine has: line 0 UM-ONE; line 1 Stage Nerro. Pick one.";
    QTest::newRow("a counted label")
        << QStringList{"USB MIDI", "usb midi"} << "USB MIDI (2)" << -1 << 1 << "usb midi (2)"
        << int(MidiLineChoice::ByName) << "MIDI is on \"usb midi (2)\", line 1.";
    QTest::newRow("label contains the wanted name")
        << two << "nerro" << 0 << 1 << "Stage Nerro" << int(MidiLineChoice::BySimilarName)
        << "Nothing is called exactly \"nerro\" tonight. Using \"Stage Nerro\" on line 1, which looks like it.";
    // Similarity works in the other direction too: here the label is part of the wanted name.
    QTest::newRow("wanted name contains the label")
        << two << "Roland UM-ONE mk2" << -1 << 0 << "UM-ONE" << int(MidiLineChoice::BySimilarName)
        << "Nothing is called exactly \"Roland UM-ONE mk2\" tonight. Using \"UM-ONE\" on line 0, which looks like it.";
    // The sentence must show the wanted name unchanged. If its parts were filled in one after
    // another, a later part could land in the %1 or %3 of the name.
    QTest::newRow("percent signs in the wanted name")
        << two << "%1 Nerro %3" << -1 << -1 << QString() << int(MidiLineChoice::NotChosen)
        << "\"%1 Nerro %3\" is not plugged in. This machine has: line 0 UM-ONE; line 1 Stage Nerro. Pick one.";
    QTest::newRow("name matches nothing though the number exists")
        << two << "Launchpad" << 1 << -1 << QString() << int(MidiLineChoice::NotChosen)
        << "\"Launchpad\" is not plugged in. This machine has: line 0 UM-ONE; line 1 Stage Nerro. Pick one.";
    // A wanted name of blanks counts as no name, so the number decides.
    QTest::newRow("by number")
        << two << " " << 1 << 1 << "Stage Nerro" << int(MidiLineChoice::ByLine)
        << "Using MIDI line 1, \"Stage Nerro\". Pick it by name and it will still be right when the lines move.";
    // Two lines are numbered 0 and 1, so 2 is out of range and ends the same way as no number at
    // all.
    QTest::newRow("number past the end, two lines")
        << two << QString() << 2 << -1 << QString() << int(MidiLineChoice::NotChosen)
        << "This machine has: line 0 UM-ONE; line 1 Stage Nerro. Pick the one Stage Nerro is on.";
    QTest::newRow("nothing asked, two lines")
        << two << QString() << -1 << -1 << QString() << int(MidiLineChoice::NotChosen)
        << "This machine has: line 0 UM-ONE; line 1 Stage Nerro. Pick the one Stage Nerro is on.";
    QTest::newRow("nothing asked, one line")
        << QStringList{"UM-ONE"} << QString() << -1 << 0 << "UM-ONE" << int(MidiLineChoice::OnlyLine)
        << "One MIDI interface is plugged in, \"UM-ONE\", so that is the one.";
    QTest::newRow("number past the end, one line")
        << QStringList{"UM-ONE"} << QString() << 4 << 0 << "UM-ONE" << int(MidiLineChoice::OnlyLine)
        << "One MIDI interface is plugged in, \"UM-ONE\", so that is the one.";
}

void TestMidiLineChoice::choice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, wantedName);
    QFETCH(int, wantedLine);
    QFETCH(int, line);
    QFETCH(QString, label);
    QFETCH(int, outcome);
    QFETCH(QString, message);

    const MidiLineChoice choice = km::chooseMidiLine(names, {wantedName, wantedLine});
    // When nothing is chosen the rows expect line -1 together with an empty label, so a caller can
    // test either.
    QCOMPARE(choice.line, line);
    QCOMPARE(choice.label, label);
    QCOMPARE(int(choice.outcome), outcome);
    QCOMPARE(choice.message, message);
}

KM_TEST(TestMidiLineChoice, "tst_midilinechoice")
#include "tst_midilinechoice.moc"
