// The words the notices screens put beside the licence book's facts, against sentences
// written out by hand.

#include "kmtest.h"

#include "ui/uicore/licencewords.h"

#include <QTest>
#include <QVariantMap>

using namespace km::ui;

// Qt Test pairs a slot with its `_data` slot by name and runs it once for each row of the table.
// Rename the two together, or QFETCH finds no data.
class TestLicenceWords : public QObject {
    Q_OBJECT

private slots:
    void lgplNames_data();
    void lgplNames();
    void lgplSentence_data();
    void lgplSentence();
    void componentsNote_data();
    void componentsNote();
    void copySentences_data();
    void copySentences();
    void filesLine_data();
    void filesLine();
    void hintLine_data();
    void hintLine();
    void ffmpegLineSentence_data();
    void ffmpegLineSentence();
    void documentTitles_data();
    void documentTitles();
};

namespace {

// A list entry cut down to two keys, `name` and `lgpl`: the flag decides whether the name is
// picked, and the name is what comes out.
QVariantMap component(const QString &name, bool lgpl)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("lgpl"), lgpl}};
}

} // namespace

void TestLicenceWords::lgplNames_data()
{
    QTest::addColumn<QVariantList>("components");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("no components") << QVariantList {} << QStringList {};
    // A component whose flag is false leaves no trace, not even an empty string in the result.
    QTest::newRow("none under the LGPL") << QVariantList {component("Ours", false)} << QStringList {};
    QTest::newRow("one") << QVariantList {component("Qt", true)} << QStringList {"Qt"};
    // In the list's order, neither sorted nor de-duplicated.
    QTest::newRow("many, as listed")
        << QVariantList {component("mpv", true), component("Ours", false), component("FFmpeg", true),
                         component("mpv", true)}
        << QStringList {"mpv", "FFmpeg", "mpv"};
}

void TestLicenceWords::lgplNames()
{
    QFETCH(QVariantList, components);
    QFETCH(QStringList, names);
    // The call needs its full name: inside this slot the plain name finds the member
    // `lgplNames()`, which hides the free function. The same holds for the other qualified calls
    // below.
    QCOMPARE(km::ui::lgplNames(components), names);
}

void TestLicenceWords::lgplSentence_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("sentence");
    // The literals can be streamed into a QString column because Qt Test turns a `const char *`
    // into a QString. Other column types get no such help.
    QTest::newRow("one") << QStringList {"Qt"} << "These are used under the GNU Lesser General Public Licence: Qt.";
    // Names are joined by a comma and a blank, and one full stop closes the sentence after the
    // last of them.
    QTest::newRow("three, as listed") << QStringList {"mpv", "FFmpeg", "Qt"}
                                      << "These are used under the GNU Lesser General Public Licence: mpv, FFmpeg, Qt.";
}

void TestLicenceWords::lgplSentence()
{
    QFETCH(QStringList, names);
    QFETCH(QString, sentence);
    QCOMPARE(km::ui::lgplSentence(names), sentence);
}

void TestLicenceWords::componentsNote_data()
{
    // Qt Test checks each streamed value against the column's exact type, so the rows write
    // `qint64(3)`; a bare `3` is an int and would stop the test.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<QString>("measuredOn");
    QTest::addColumn<QString>("note");
    // A copy that is not packaged only counts, whatever date the table carries.
    QTest::newRow("not packaged") << qint64(3) << false << "2026-11-02"
                                  << "3 components. Tap one to read its licence.";
    QTest::newRow("packaged, dated") << qint64(12) << true << "2026-11-02"
                                     << "12 components, every one of them measured out of this download on 2026-11-02.";
    // No date: no dangling " on ".
    QTest::newRow("packaged, no date") << qint64(12) << true << ""
                                       << "12 components, every one of them measured out of this download.";
    // The count is said as a number, one or none alike.
    QTest::newRow("one") << qint64(1) << true << "" << "1 components, every one of them measured out of this download.";
    // Zero is printed as a digit and the rest of the sentence stays the same as for 3.
    QTest::newRow("none") << qint64(0) << false << "" << "0 components. Tap one to read its licence.";
}

void TestLicenceWords::componentsNote()
{
    QFETCH(qint64, count);
    QFETCH(bool, packaged);
    QFETCH(QString, measuredOn);
    QFETCH(QString, note);
    // The place is the same for every row. The packaged sentences repeat it, while the others are
    // expected to leave it out.
    QCOMPARE(km::ui::componentsNote(count, packaged, QStringLiteral("this download"), measuredOn), note);
}

void TestLicenceWords::copySentences_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("folder");
    QTest::newRow("this download")
        << "this download"
        << "The full text of this one is not in this copy. It ships in the licences folder of this download."
        << "The same thing written out in full, as it ships in this download."
        << "These texts are read from this download";
    // Each names the place it is given; the folder line takes a path as it is and ends without a stop.
    QTest::newRow("a path")
        << "C:/Program Files/Kelmarra/licenses"
        << "The full text of this one is not in this copy. It ships in the licences folder of "
           "C:/Program Files/Kelmarra/licenses."
        << "The same thing written out in full, as it ships in C:/Program Files/Kelmarra/licenses."
        << "These texts are read from C:/Program Files/Kelmarra/licenses";
}

void TestLicenceWords::copySentences()
{
    QFETCH(QString, where);
    QFETCH(QString, missing);
    QFETCH(QString, documents);
    QFETCH(QString, folder);
    // A failed QCOMPARE returns from the slot, so a wrong first sentence hides the results of the
    // two after it for that row.
    QCOMPARE(km::ui::missingTextSentence(where), missing);
    QCOMPARE(km::ui::documentsNote(where), documents);
    QCOMPARE(km::ui::folderLine(where), folder);
}

void TestLicenceWords::filesLine_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("line");
    // The noun follows the number given, not the length of the list: 1 says "1 file" and 2 says "2
    // files", even when a single name is listed.
    QTest::newRow("one file") << qint64(1) << QStringList {"a.dll"} << "1 file in this download: a.dll";
    QTest::newRow("three files") << qint64(3) << QStringList {"a.dll", "b.dll", "c.dll"}
                                 << "3 files in this download: a.dll, b.dll, c.dll";
    // The count says how many ship; the names listed are whatever the book holds.
    QTest::newRow("a count the names do not match") << qint64(2) << QStringList {"a.dll"}
                                                    << "2 files in this download: a.dll";
}

void TestLicenceWords::filesLine()
{
    QFETCH(qint64, count);
    QFETCH(QStringList, files);
    QFETCH(QString, line);
    QCOMPARE(km::ui::filesLine(count, files, QStringLiteral("this download")), line);
}

void TestLicenceWords::hintLine_data()
{
    QTest::addColumn<qint64>("texts");
    QTest::addColumn<QString>("line");
    // A single text is said without its number, as "the licence". From two on, the number is
    // printed before "licence texts".
    QTest::newRow("one text") << qint64(1) << "Tap to read the licence.";
    QTest::newRow("two texts") << qint64(2) << "Tap to read the 2 licence texts.";
    QTest::newRow("three texts") << qint64(3) << "Tap to read the 3 licence texts.";
}

void TestLicenceWords::hintLine()
{
    QFETCH(qint64, texts);
    QFETCH(QString, line);
    QCOMPARE(km::ui::hintLine(texts), line);
}

void TestLicenceWords::ffmpegLineSentence_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("this download")
        << "this download"
        << "FFmpeg in this download was built with this line. There is no --enable-gpl on it and no GPL library "
           "named on it, which is what makes it LGPL. It was read back out of the shipped libraries themselves, not "
           "typed here.";
    // The copy is named where it is given, not taken as read.
    QTest::newRow("another copy")
        << "this copy"
        << "FFmpeg in this copy was built with this line. There is no --enable-gpl on it and no GPL library named "
           "on it, which is what makes it LGPL. It was read back out of the shipped libraries themselves, not typed "
           "here.";
}

void TestLicenceWords::ffmpegLineSentence()
{
    QFETCH(QString, where);
    QFETCH(QString, sentence);
    // The function gets a place and no build line, so the words about `--enable-gpl` are fixed
    // text. This test pins their wording and does not check how FFmpeg was built.
    QCOMPARE(km::ui::ffmpegLineSentence(where), sentence);
}

void TestLicenceWords::documentTitles_data()
{
    // A title is cut at its first " - ", blanks included. What stands before it is the label and
    // all the rest is the note, so "A - b - c" gives "A" and "b - c", with the second separator
    // kept in the note.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("note");
    QTest::newRow("no separator") << "NOTICE" << "NOTICE" << "";
    QTest::newRow("one separator") << "NOTICE - every component" << "NOTICE" << "every component";
    QTest::newRow("two separators") << "A - b - c" << "A" << "b - c";
    // The hyphen here has no blanks round it, so the whole title stays the label and the note is
    // empty.
    QTest::newRow("a dash without blanks") << "LGPL-3.0" << "LGPL-3.0" << "";
    // A separator at the very start gives an empty label; the title does not fall back into it.
    QTest::newRow("the separator first") << " - only a note" << "" << "only a note";
    QTest::newRow("empty") << "" << "" << "";
}

void TestLicenceWords::documentTitles()
{
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, note);
    // These two calls need no `km::ui::`, since no member of the class shares their names and the
    // using directive finds them.
    QCOMPARE(documentLabel(title), label);
    QCOMPARE(documentNote(title), note);
}

KM_TEST(TestLicenceWords, "tst_licencewords")

#include "tst_licencewords.moc"
