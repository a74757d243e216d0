// The choice lists the screens hand to their pick rows and tab row, against lists written out
// by hand: order, labels, and each value's type (a chip lights only on a strictly equal value).

#include "kmtest.h"

#include "ui/pickchoices.h"

#include <QTest>

using namespace km::ui;

namespace {

// A row as the pickers receive it. The changes count is present even when it is 0, so a label
// without a number comes from the value, not from a missing key.
QVariantMap row(const QString &id, const QString &name, int changes = 0)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("changes"), changes}};
}

// The value goes in as a QVariant and keeps the type it was given, text for named choices and int
// for indexed ones, which the type checks below depend on.
QVariantMap choice(const QVariant &value, const QString &label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

QVariantMap tab(const QString &key, const QString &label)
{
    return {{QStringLiteral("key"), key}, {QStringLiteral("label"), label}};
}

} // namespace

// Each slot runs once for every row its _data partner adds, and the columns are fetched by name,
// so a column renamed in one must be renamed in the other.
class TestPickChoices : public QObject {
    Q_OBJECT

private slots:
    void named_data();
    void named();
    void countedVenues_data();
    void countedVenues();
    void indexed_data();
    void indexed();
    void tabs_data();
    void tabs();
};

void TestPickChoices::named_data()
{
    QTest::addColumn<QVariantList>("rows");
    QTest::addColumn<QVariantList>("choices");
    // An empty list gives no choices at all, unlike the indexed lists, which keep their -1 entry.
    QTest::newRow("none, no filler") << QVariantList {} << QVariantList {};
    QTest::newRow("one") << QVariantList {row("duo", "The Duo")} << QVariantList {choice(QStringLiteral("duo"), "The Duo")};
    // A numeric id stays text: the band member it is compared with is a string.
    QTest::newRow("many, in the list's order, ids as text")
        << QVariantList {row("zed", "Zed"), row("5", "5"), row("default", "Default")}
        << QVariantList {choice(QStringLiteral("zed"), "Zed"), choice(QStringLiteral("5"), "5"),
                         choice(QStringLiteral("default"), "Default")};
    // Changes belong to the Lights room picker only.
    QTest::newRow("changes not shown") << QVariantList {row("club", "Club", 3)}
                                       << QVariantList {choice(QStringLiteral("club"), "Club")};
}

void TestPickChoices::named()
{
    QFETCH(QVariantList, rows);
    QFETCH(QVariantList, choices);
    const QVariantList made = namedChoices(rows);
    // The whole list is compared at once, so a changed order or an extra key in an entry fails as
    // surely as a wrong label.
    QCOMPARE(made, choices);
    for (const QVariant &entry : made)
        QCOMPARE(entry.toMap().value(QStringLiteral("value")).typeId(), QMetaType::QString);
}

// Only labels are written out here; the values are checked against the ids of the venues
// themselves. The last row guards against filling a pattern in two steps: putting "50%1 %2" into
// "%1 (%2)" and then filling in 2 would give "502 %2 (%2)" instead of "50%1 %2 (2)".
void TestPickChoices::countedVenues_data()
{
    QTest::addColumn<QVariantList>("venues");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("no venues, no choices") << QVariantList {} << QStringList {};
    QTest::newRow("one without changes") << QVariantList {row("default", "Default")} << QStringList {"Default"};
    // A count above zero follows the name in brackets, and zero adds nothing.
    QTest::newRow("one change") << QVariantList {row("club", "Club", 1)} << QStringList {"Club (1)"};
    QTest::newRow("with and without")
        << QVariantList {row("default", "Default"), row("club", "The Club", 3), row("barn", "Barn")}
        << QStringList {"Default", "The Club (3)", "Barn"};
    // The name is taken as it stands, never read as a pattern.
    QTest::newRow("a name like a pattern") << QVariantList {row("p", "50%1 %2", 2)} << QStringList {"50%1 %2 (2)"};
}

void TestPickChoices::countedVenues()
{
    QFETCH(QVariantList, venues);
    QFETCH(QStringList, labels);
    const QVariantList made = countedVenueChoices(venues);
    // Compared before the loop, because a mismatch ends the test here and so keeps labels.at(i)
    // and venues.at(i) within range.
    QCOMPARE(made.size(), labels.size());
    for (int i = 0; i < made.size(); ++i) {
        const QVariantMap entry = made.at(i).toMap();
        QCOMPARE(entry.value(QStringLiteral("label")).toString(), labels.at(i));
        // Matching by position also proves that the choices keep the order of the venues.
        QCOMPARE(entry.value(QStringLiteral("value")), venues.at(i).toMap().value(QStringLiteral("id")));
        QCOMPARE(entry.value(QStringLiteral("value")).typeId(), QMetaType::QString);
    }
}

// Every list opens with a choice of value -1 that stands for no particular entry; the texts
// follow, numbered from 0 by their place in the list. With two network cards the values are
// therefore -1, 0, 1, and with no entries the -1 choice stands alone.
void TestPickChoices::indexed_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QVariantList>("choices");
    QTest::newRow("no lines") << "line" << QStringList {} << QVariantList {choice(-1, "Pick for me")};
    QTest::newRow("network cards") << "line" << QStringList {"eth0  10.0.0.2", "lo  127.0.0.1"}
                                   << QVariantList {choice(-1, "Pick for me"), choice(0, "eth0  10.0.0.2"),
                                                    choice(1, "lo  127.0.0.1")};
    QTest::newRow("no MIDI sockets") << "midi" << QStringList {} << QVariantList {choice(-1, "None, by hand")};
    QTest::newRow("one MIDI socket") << "midi" << QStringList {"UM-ONE"}
                                     << QVariantList {choice(-1, "None, by hand"), choice(0, "UM-ONE")};
    QTest::newRow("screens") << "screen" << QStringList {"DP-1  1920 x 1080", "Screen 2  800 x 600"}
                             << QVariantList {choice(-1, "The far screen (usually the projector)"),
                                              choice(0, "DP-1  1920 x 1080"), choice(1, "Screen 2  800 x 600")};
    // Two sockets of the same name stay two chips, told apart by their index.
    QTest::newRow("the same name twice") << "midi" << QStringList {"MIDI", "MIDI"}
                                         << QVariantList {choice(-1, "None, by hand"), choice(0, "MIDI"),
                                                          choice(1, "MIDI")};
}

void TestPickChoices::indexed()
{
    QFETCH(QString, which);
    QFETCH(QStringList, texts);
    QFETCH(QVariantList, choices);
    // Any word other than "line" or "midi" falls through to the screens, so a misspelt word in a
    // row would test the wrong function.
    const QVariantList made = which == QLatin1String("line")   ? lineChoices(texts)
                              : which == QLatin1String("midi") ? midiChoices(texts)
                                                               : screenChoices(texts);
    QCOMPARE(made, choices);
    // The type is checked apart from the comparison above, since QVariant counts numbers of
    // different types as equal: a 64-bit 0 would pass there as an int 0.
    for (const QVariant &entry : made)
        QCOMPARE(entry.toMap().value(QStringLiteral("value")).typeId(), QMetaType::Int);
}

void TestPickChoices::tabs_data()
{
    QTest::addColumn<bool>("appPresent");
    QTest::addColumn<QVariantList>("tabs");
    const QVariantList three {tab("stage", "Stage"), tab("songs", "Songs"), tab("status", "Status")};
    QTest::newRow("no stage app: the three tabs") << false << three;
    // The brackets make the App tab part of the list. Without them the second << would hand the
    // tab to the test row as a third value, where only two columns exist. The copy is needed
    // because three is const.
    QTest::newRow("a stage app: App last") << true << (QVariantList(three) << tab("app", "App"));
}

void TestPickChoices::tabs()
{
    QFETCH(bool, appPresent);
    QFETCH(QVariantList, tabs);
    // Keys, labels and order are all compared, so App turning up anywhere but last would fail.
    QCOMPARE(runningTabs(appPresent), tabs);
}

KM_TEST(TestPickChoices, "tst_pickchoices")

#include "tst_pickchoices.moc"
