// The screens' reading of a stage app's manifest, from JSON, from a folder and from a player's
// snapshot.

#include "kmtest.h"

#include "testfiles.h"
#include "ui/stageappmanifest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using km::StageJson;
using namespace km::ui;

namespace {

StageAppManifest parsed(const char *json) { return StageAppManifest::parse(StageJson::parse(json)); }

// "name|title|needsRound" per page.
QStringList pageRows(const StageAppManifest &manifest)
{
    // Joining each page into one text lets a whole list be compared at once, so order, count and
    // every field are checked together. A key missing from the map reads as an invalid QVariant
    // and shows as empty text or "no" rather than failing here.
    QStringList rows;
    for (const QVariant &entry : manifest.pagesList()) {
        const QVariantMap page = entry.toMap();
        rows << QStringLiteral("%1|%2|%3").arg(page["name"].toString(), page["title"].toString(),
                                               page["needsRound"].toBool() ? "yes" : "no");
    }
    return rows;
}

// "id|label|kind|page|min|max|value" per control.
QStringList controlRows(const StageAppManifest &manifest)
{
    QStringList rows;
    for (const QVariant &entry : manifest.controlsList()) {
        const QVariantMap c = entry.toMap();
        // The four texts go in through one arg() call, which does not rescan what it has inserted.
        // The numbers follow one call at a time, each filling the lowest marker left, so a test
        // text must not itself contain a marker such as %5. Whole doubles print without decimals:
        // 5.0 gives "5".
        rows << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                    .arg(c["id"].toString(), c["label"].toString(), c["kind"].toString(), c["page"].toString())
                    .arg(c["min"].toDouble())
                    .arg(c["max"].toDouble())
                    .arg(c["value"].toDouble());
    }
    return rows;
}

// "kind|page|optionsFrom|defaultMs|freeText" per round.
QStringList roundRows(const StageAppManifest &manifest)
{
    QStringList rows;
    for (const QVariant &entry : manifest.roundsList()) {
        const QVariantMap r = entry.toMap();
        rows << QStringLiteral("%1|%2|%3|%4|%5")
                    .arg(r["kind"].toString(), r["page"].toString(), r["optionsFrom"].toString())
                    .arg(r["defaultMs"].toInt())
                    .arg(r["freeText"].toBool() ? "yes" : "no");
    }
    return rows;
}

// QVERIFY returns from the function it stands in, which must therefore return void. A failed open
// marks the test as failed but does not stop the caller. The file is flushed and closed when the
// local QFile goes out of scope, so its bytes are on disk before load() reads them.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once per row.
// The rows pin down both what is read and what is dropped or defaulted, so a change to the
// defaults in the reader shows up here as a changed row.
class TestStageAppManifest : public QObject {
    Q_OBJECT

private slots:
    void entries_data()
    {
        // The names and types here must match the QFETCH and QTEST uses in entries(), since Qt
        // Test looks columns up by name at run time.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QStringList>("rounds");
        QTest::newRow("empty object") << QByteArray("{}") << QStringList() << QStringList() << QStringList();
        // Plain text serves as both name and title. An object needs a name, so the one with only a
        // title is dropped, as is the number 5, and the entries around them survive.
        QTest::newRow("pages: text, named object; untitled and number dropped")
            << QByteArray(R"({"pages":["intro",{"name":"vote","title":"Vote now","needs_round":true},{"title":"x"},5]})")
            << QStringList{"intro|intro|no", "vote|Vote now|yes"} << QStringList() << QStringList();
        // The number 1 is not taken as true: only a JSON boolean sets the flag. The title falls
        // back to the name.
        QTest::newRow("needs_round only as a flag")
            << QByteArray(R"({"pages":[{"name":"a","needs_round":1}]})") << QStringList{"a|a|no"} << QStringList()
            << QStringList();
        // "Slider" does not match "slider", and an unmatched kind becomes a button instead of
        // dropping the control.
        QTest::newRow("kinds are case-sensitive")
            << QByteArray(R"({"controls":[{"id":"fog","kind":"Slider"}]})") << QStringList()
            << QStringList{"fog|fog|button||0|1|0"} << QStringList();
        // A label falls back to the id, but not the reverse: the entry with only a label is
        // dropped.
        QTest::newRow("known kinds and labels")
            << QByteArray(R"({"controls":["smoke",{"id":"dim","kind":"slider","label":"Dim","page":"vote"},)"
                          R"({"id":"t","kind":"toggle"},{"label":"no id"}]})")
            << QStringList()
            << QStringList{"smoke|smoke|button||0|1|0", "dim|Dim|slider|vote|0|1|0", "t|t|toggle||0|1|0"}
            << QStringList();
        // min 5 alone: max 5 + 1, default the min; equal bounds: max 2 + 1; a default stays
        // outside its range.
        QTest::newRow("ranges")
            << QByteArray(R"({"controls":[{"id":"a","min":5},{"id":"b","min":2,"max":2},{"id":"c","default":7},)"
                          R"({"id":"d","min":"1","default":"2"}]})")
            << QStringList()
            << QStringList{"a|a|button||5|6|5", "b|b|button||2|3|2", "c|c|button||0|1|7", "d|d|button||0|1|0"}
            << QStringList();
        // A fractional default_ms loses its fraction, 30000.9 giving 30000. 1e12 does not fit an
        // int and gives 0, not the largest int. A round without a kind is dropped.
        QTest::newRow("rounds")
            << QByteArray(R"({"rounds":["poll",{"kind":"quiz","page":"vote","options_from":"answers",)"
                          R"("default_ms":30000.9,"free_text":true},{"page":"no kind"},{"kind":"big","default_ms":1e12}]})")
            << QStringList() << QStringList()
            << QStringList{"poll|||0|no", "quiz|vote|answers|30000|yes", "big|||0|no"};
        // An object, a text or a number where a list belongs yields an empty list, and the
        // manifest still counts as ok.
        QTest::newRow("members of the wrong kind give nothing")
            << QByteArray(R"({"pages":{"name":"a"},"controls":"fog","rounds":7})") << QStringList() << QStringList()
            << QStringList();
        QTest::newRow("duplicates kept in order")
            << QByteArray(R"({"pages":["a","b","a"]})") << QStringList{"a|a|no", "b|b|no", "a|a|no"}
            << QStringList() << QStringList();
    }
    void entries()
    {
        QFETCH(QByteArray, json);
        const StageAppManifest manifest = StageAppManifest::parse(StageJson::parse(json));
        // Each row expects success, even those with dropped entries: a bad entry is never an error
        // of the manifest.
        QVERIFY(manifest.ok);
        QVERIFY(manifest.error.isEmpty());
        QTEST(pageRows(manifest), "pages");
        QTEST(controlRows(manifest), "controls");
        QTEST(roundRows(manifest), "rounds");
    }

    void header_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("api");
        QTest::addColumn<int>("manifestVersion");
        QTest::newRow("empty") << QByteArray("{}") << "" << 0 << 0;
        // The version is cut to a whole number, so 1.9 reads as 1.
        QTest::newRow("all") << QByteArray(R"({"id":"quiz","name":"Quiz","version":"1.0","api_version":1.9,"manifest_version":2})")
                             << "Quiz" << 1 << 2;
        // Values are not converted between JSON types: a numeric name reads as empty and a version
        // given as text reads as 0.
        QTest::newRow("api as text") << QByteArray(R"({"name":7,"api_version":"1"})") << "" << 0 << 0;
        // 1e10 lies above the int range and -3e9 below it; both read as 0 instead of being clamped
        // or wrapped.
        QTest::newRow("beyond 32 bits") << QByteArray(R"({"api_version":1e10,"manifest_version":-3e9})") << "" << 0 << 0;
    }
    void header()
    {
        QFETCH(QByteArray, json);
        const StageAppManifest manifest = StageAppManifest::parse(StageJson::parse(json));
        QVERIFY(manifest.ok);
        QTEST(manifest.name, "name");
        QTEST(manifest.apiVersion, "api");
        QTEST(manifest.manifestVersion, "manifestVersion");
    }

    void lookups()
    {
        const StageAppManifest manifest = parsed(R"({"pages":["intro"],"controls":[{"id":"fog","kind":"toggle","max":4},{"id":"fog"}]})");
        QVERIFY(manifest.hasPage("intro"));
        QVERIFY(!manifest.hasPage("Intro"));
        QCOMPARE(manifest.control("fog").kind, QStringLiteral("toggle")); // the first of two
        QCOMPARE(manifest.control("fog").max, 4.0);
        // A missed lookup returns a control holding the defaults, so an empty id is what tells a
        // miss from a hit.
        const StageAppControl none = manifest.control("smoke");
        QVERIFY(none.id.isEmpty());
        QCOMPARE(none.kind, QStringLiteral("button"));
        QCOMPARE(none.max, 1.0);
        QCOMPARE(none.value, 0.0);
    }

    void fromSnapshot_data()
    {
        QTest::addColumn<QByteArray>("app");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("name");
        QTest::newRow("pages") << QByteArray(R"({"name":"Quiz","pages":["intro"],"manifest_version":3})") << true << ""
                               << "Quiz";
        // The name is still filled in when the snapshot is refused, so a caller can name the app
        // beside the error.
        QTest::newRow("controls, no pages")
            << QByteArray(R"({"name":"Quiz","controls":["fog"]})") << false << "that player sent no pages to draw" << "Quiz";
        QTest::newRow("not an object") << QByteArray(R"(["intro"])") << false << "that player sent no app to draw" << "";
    }
    void fromSnapshot()
    {
        QFETCH(QByteArray, app);
        const StageAppManifest manifest = StageAppManifest::fromSnapshot(StageJson::parse(app));
        QTEST(manifest.ok, "ok");
        QTEST(manifest.error, "error");
        QTEST(manifest.name, "name");
        // Holds for the first row too, which sends manifest_version 3: a snapshot's value for it
        // is not taken over.
        QCOMPARE(manifest.manifestVersion, 0);
    }

    void load_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("no folder") << "none" << false << "this show carries no Stage App";
        QTest::newRow("folder with no file") << "empty" << false << "the app's manifest.json could not be read";
        // The text written for this row is 8 bytes long, so offset 8 is its very end.
        QTest::newRow("bad JSON") << "bad" << false
                                  << "the app's manifest.json is not valid JSON: unexpected end of document at offset 8";
        QTest::newRow("array root") << "array" << false << "the app's manifest is not a JSON object";
        QTest::newRow("fifo") << "fifo" << false << "the app's manifest.json could not be read";
        QTest::newRow("over 1 MiB") << "big" << false << "the app's manifest.json could not be read";
        QTest::newRow("just 1 MiB") << "limit" << true << "";
        QTest::newRow("fixture") << "fixture" << true << "";
    }
    void load()
    {
        QFETCH(QString, setup);
        QTemporaryDir dir;
        const QString file = dir.filePath("manifest.json");
        // "none" clears this path, while "empty" matches no branch below and leaves a real folder
        // without a manifest.
        QString folder = dir.path();
        if (setup == "none")
            folder.clear();
        else if (setup == "bad")
            write(file, R"({"name":)");
        else if (setup == "array")
            write(file, "[1]");
        else if (setup == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else if (setup == "big" || setup == "limit") {
            // An object padded with spaces to the byte: the limit itself still reads.
            const qint64 size = 1024 * 1024 + (setup == "big" ? 1 : 0);
            // The braces take 2 bytes, so "limit" gets 1048574 spaces for 1048576 bytes in all,
            // and "big" one more. Trailing spaces are valid JSON, so only the size can make "big"
            // fail.
            write(file, "{}" + QByteArray(size - 2, ' '));
        } else if (setup == "fixture")
            folder = km::test::dataPath(QStringLiteral("shows/stage-app/assets/quiz"));

        // A FIFO waited on would block for ever: the test's own time limit would end it.
        const StageAppManifest manifest = StageAppManifest::load(folder);
        QTEST(manifest.ok, "ok");
        QTEST(manifest.error, "error");
        if (setup == "fixture") {
            QCOMPARE(manifest.name, QStringLiteral("Quiz"));
            // The extra parentheses keep the preprocessor from splitting the macro's arguments at
            // the comma inside the braces.
            QCOMPARE(pageRows(manifest), (QStringList{"intro|Welcome|no", "vote|Vote now|no"}));
            QCOMPARE(controlRows(manifest), QStringList{"fog|Fog|button||0|1|0"});
            QCOMPARE(roundRows(manifest), (QStringList{"poll|||0|no", "score|||0|no"}));
        }
    }
};

// The .moc include that follows must stay: Q_OBJECT is used in a .cpp file, so the class's
// generated meta-object code has to be compiled in here.
KM_TEST(TestStageAppManifest, "tst_stageappmanifest")

#include "tst_stageappmanifest.moc"
