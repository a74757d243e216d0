// The show's pages' words against sentences written out by hand: the plurals, the fallbacks and
// the roundings each at their edges.

#include "kmtest.h"

#include "ui/uicore/stagewords.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace km::ui;

// Several slots share their name with the function they test. Inside the class the bare name finds
// the slot, so those bodies must call the function as km::ui::votesTag() and the like.
class TestStageWords : public QObject {
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
    void appControls_data();
    void appControls();
    void votesTag_data();
    void votesTag();
    void wallNote_data();
    void wallNote();
    void loadQuestion_data();
    void loadQuestion();
    void faultReasons();
    void lightLines_data();
    void lightLines();
    void calibratingHeading_data();
    void calibratingHeading();
    void tabLabel_data();
    void tabLabel();
    void versionLine();
};

// Every count the pages say, with the plural picked at exactly one.
void TestStageWords::counts_data()
{
    // QTest insists that a streamed value has exactly its column's type. A bare 0 is an int and
    // would be refused here, hence the qint64() around each count; string literals are taken as
    // QString.
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("cues");
    QTest::addColumn<QString>("faults");
    QTest::newRow("none") << qint64(0) << "0 heads, in 0 songs" << "0 cues" << "0 things will not work tonight.";
    // At one the fault sentence swaps the digit for a word, "One thing", while zero takes the
    // digit and the plural like the larger counts.
    QTest::newRow("one") << qint64(1) << "1 head, in 1 song" << "1 cues" << "One thing will not work tonight.";
    QTest::newRow("two") << qint64(2) << "2 heads, in 2 songs" << "2 cues" << "2 things will not work tonight.";
    QTest::newRow("many") << qint64(24) << "24 heads, in 24 songs" << "24 cues" << "24 things will not work tonight.";
}

void TestStageWords::counts()
{
    QFETCH(qint64, n);
    QFETCH(QString, look);
    QFETCH(QString, cues);
    QFETCH(QString, faults);
    // The same n goes in for heads and songs, so this line cannot show whether the two arguments
    // are mixed up; the uneven pairs further down do that.
    QCOMPARE(lookCount(n, n), look);
    QCOMPARE(songCues(n), cues);
    QCOMPARE(faultCount(n), faults);
    // Each half of a look's line picks its own plural.
    QCOMPARE(lookCount(1, n), "1 head, in " + look.section(QStringLiteral(", in "), 1));
    // The expected text is cut from the row's own column at ", in ". For 24 the part before it is
    // "24 heads", which makes "24 heads, in 1 song".
    QCOMPARE(lookCount(n, 1), look.section(QStringLiteral(", in "), 0, 0) + ", in 1 song");
}

void TestStageWords::appControls_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("line");
    // With a channel of 1 or more, the live flag picks the ending of the sentence.
    QTest::newRow("listening") << 10 << true << "Channel 10, listening.";
    QTest::newRow("no port") << 1 << false << "Channel 1, no port open.";
    // No channel declared: whether a port is open does not come into it.
    QTest::newRow("none, live") << 0 << true << "This show declares no control channel.";
    QTest::newRow("none") << 0 << false << "This show declares no control channel.";
    // A negative channel reads the same as zero, so a test for zero alone would not be enough in
    // channelLine().
    QTest::newRow("below none") << -1 << true << "This show declares no control channel.";
}

void TestStageWords::appControls()
{
    QFETCH(int, channel);
    QFETCH(bool, live);
    QFETCH(QString, line);
    QCOMPARE(channelLine(channel, live), line);
    QCOMPARE(unknownActionLine(QStringLiteral("wall.spin")), "wall.spin: this player does not know that one");
    // An empty action name has no fallback wording: the sentence then simply starts at the colon.
    QCOMPARE(unknownActionLine(QString()), ": this player does not know that one");
}

void TestStageWords::votesTag_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("tag");
    QTest::newRow("connected, a session") << true << "QUIZ-42" << "Votes QUIZ-42";
    // Without a session the tag ends in "on", so no bare "Votes" with a trailing space is left
    // while the session is still unknown.
    QTest::newRow("connected, none yet") << true << "" << "Votes on";
    // Offline wins over a session remembered from before.
    QTest::newRow("offline, a session") << false << "QUIZ-42" << "Votes offline";
    QTest::newRow("offline") << false << "" << "Votes offline";
}

void TestStageWords::votesTag()
{
    QFETCH(bool, connected);
    QFETCH(QString, session);
    QFETCH(QString, tag);
    QCOMPARE(km::ui::votesTag(connected, session), tag);
}

void TestStageWords::wallNote_data()
{
    QTest::addColumn<double>("opacity");
    QTest::addColumn<QString>("note");
    // NaN stands for a missing reading. Like infinity in the next row it gives an empty note,
    // since neither can be rounded to a percentage; a real 0.0 still gets its sentence.
    QTest::newRow("no reading") << std::nan("") << "";
    QTest::newRow("not finite") << std::numeric_limits<double>::infinity() << "";
    QTest::newRow("off") << 0.0 << "0% on the wall now";
    QTest::newRow("full") << 1.0 << "100% on the wall now";
    QTest::newRow("half") << 0.5 << "50% on the wall now";
    // 12.5 rounds up, 33.3 down.
    QTest::newRow("half a percent") << 0.125 << "13% on the wall now";
    QTest::newRow("a third") << 1.0 / 3 << "33% on the wall now";
    QTest::newRow("just under") << 0.994 << "99% on the wall now";
    // The percentage is rounded to the nearest: 99.4 goes down to 99 and 99.5 up to 100, so the
    // note can say 100% for a wall that is not quite full.
    QTest::newRow("just over") << 0.995 << "100% on the wall now";
}

void TestStageWords::wallNote()
{
    QFETCH(double, opacity);
    QFETCH(QString, note);
    QCOMPARE(km::ui::wallNote(opacity), note);
}

void TestStageWords::loadQuestion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("question");
    QTest::newRow("named") << "Demo Night at The Anchor" << "Load Demo Night at The Anchor?";
    // An empty name switches to a general question, so the words never read "Load ?".
    QTest::newRow("no name") << "" << "Load this show?";
    // A name is said as it came, a question mark of its own and all.
    QTest::newRow("its own question mark") << "Why?" << "Load Why??";
}

void TestStageWords::loadQuestion()
{
    QFETCH(QString, name);
    QFETCH(QString, question);
    QCOMPARE(km::ui::loadQuestion(name), question);
}

void TestStageWords::faultReasons()
{
    // The advice is joined on after a single space with no punctuation added, so the fault has to
    // arrive as a finished sentence with its own full stop.
    const QString fault = QStringLiteral("The adapter on /dev/ttyUSB0 did not answer.");
    QCOMPARE(lightsFaultReason(fault), "The adapter on /dev/ttyUSB0 did not answer. Pick another way below, then press "
                                       "Start again now at the bottom.");
    QCOMPARE(midiFaultReason(fault), "The adapter on /dev/ttyUSB0 did not answer. Pick another one below, or fire the "
                                     "cues by hand from the On stage screen.");
}

void TestStageWords::lightLines_data()
{
    QTest::addColumn<QString>("rigName");
    QTest::addColumn<bool>("showRigName");
    QTest::addColumn<QString>("title");
    // The separator is a dash with two spaces on either side, and it appears only when the flag is
    // set and the rig name is not empty.
    QTest::newRow("rig names shown") << "Front truss" << true << "Spot 1  -  Front truss";
    QTest::newRow("rig names not shown") << "Front truss" << false << "Spot 1";
    // Shown, but the light names no rig: no dangling dash.
    QTest::newRow("no rig to show") << "" << true << "Spot 1";
}

void TestStageWords::lightLines()
{
    QFETCH(QString, rigName);
    QFETCH(bool, showRigName);
    QFETCH(QString, title);
    QCOMPARE(lightTitle(QStringLiteral("Spot 1"), rigName, showRigName), title);
    // The flag adds the moving head suffix after two spaces. Without it the entry comes back
    // unchanged, with no trailing blanks.
    QCOMPARE(swapEntryLine(QStringLiteral("Acme Beam 7R, 16 channels"), true),
             "Acme Beam 7R, 16 channels  (moving head)");
    QCOMPARE(swapEntryLine(QStringLiteral("Acme Par 64, 4 channels"), false), "Acme Par 64, 4 channels");
}

void TestStageWords::calibratingHeading_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("heading");
    QTest::newRow("plain") << "Spot 1" << "CALIBRATING SPOT 1";
    // Letters outside ASCII have to change case too, è to È here, which an upper-casing limited to
    // a to z would leave alone.
    QTest::newRow("accents") << "Lumière gauche" << "CALIBRATING LUMIÈRE GAUCHE";
    // The full mapping, as the screens' script had it: one letter may become two.
    QTest::newRow("sharp s") << "Straße" << "CALIBRATING STRASSE";
}

void TestStageWords::calibratingHeading()
{
    QFETCH(QString, label);
    QFETCH(QString, heading);
    // The heading can be longer than its label: Straße has six letters and STRASSE seven, so
    // nothing may size the heading by the label.
    QCOMPARE(km::ui::calibratingHeading(label), heading);
}

void TestStageWords::tabLabel_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("label");
    // At zero the number and the two spaces before it are dropped together, leaving the bare tab
    // name.
    QTest::newRow("nothing to count") << qint64(0) << "Lights";
    QTest::newRow("one") << qint64(1) << "Lights  1";
    QTest::newRow("many") << qint64(48) << "Lights  48";
}

void TestStageWords::tabLabel()
{
    QFETCH(qint64, count);
    QFETCH(QString, label);
    QCOMPARE(km::ui::tabLabel(QStringLiteral("Lights"), count), label);
}

// The version is added as it comes, with no "v" in front.
void TestStageWords::versionLine() { QCOMPARE(km::ui::versionLine(QStringLiteral("1.4.0")), "Kelmarra 1.4.0"); }

// The class is declared in a .cpp file, so its moc output has to be included below, after the full
// definition.
KM_TEST(TestStageWords, "tst_stagewords")

#include "tst_stagewords.moc"
