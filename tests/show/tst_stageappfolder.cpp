/*
 * Tests how a show's stage app folder is read from disk and which warnings are raised about the
 * app, its control map and the songs' app cues. The usual path is a JSON fragment, turned into a
 * show by showFrom, then readStageAppFolder for what is on disk, then checkStageApp or
 * checkSongAppCues, which append texts to a list. Tables in the _data slots hold the inputs and
 * the exact expected flags or warnings, so wording and order both count. Rows draw on the
 * checked-in data folder and on a temporary tree that initTestCase must build first.
 */
#include "kmtest.h"
#include "testfiles.h"

#include "show/json.h"
#include "show/show.h"
#include "show/stageappfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Takes the members without their outer braces, so a row can join several fragments with commas,
// and an empty array becomes the valid object "{}".
km::Show showFrom(const QByteArray &members)
{
    QString error;
    const km::JsonValue root = km::parseJson("{" + members + "}", &error);
    // A typo in a row's JSON aborts the whole run here. Otherwise the show would be parsed from a
    // failed root and the row could pass or fail for the wrong reason.
    if (!error.isEmpty())
        qFatal("bad test JSON (%s): %s", qPrintable(error), members.constData());
    return km::parseShow(root);
}

// The folder goes into the JSON text without escaping, so a caller must pass it already escaped.
// The id is fixed to "quiz", which the id test accepts, so rows built from this get warnings about
// the folder alone.
QByteArray stageAppMember(const QByteArray &folder)
{
    return QByteArray("\"stage_app\": {\"id\": \"quiz\", \"folder\": \"") + folder + "\"}";
}

// Joins the names of the set flags in a fixed order, so one string comparison covers all six and a
// failure prints readable words. No flag set gives an empty string. The expected strings and kAll
// use the same order, so a new flag has to be added in the same place in all of them.
QString flagsOf(const km::StageAppFolder &found)
{
    QStringList flags;
    if (found.declared)
        flags << QStringLiteral("declared");
    if (found.pathValid)
        flags << QStringLiteral("pathValid");
    if (found.exists)
        flags << QStringLiteral("exists");
    if (found.hasIndex)
        flags << QStringLiteral("hasIndex");
    if (found.hasManifest)
        flags << QStringLiteral("hasManifest");
    if (found.manifestRead)
        flags << QStringLiteral("manifestRead");
    return flags.join(QLatin1Char(' '));
}

// Adds the quotes but escapes nothing, which suits the runs of 'x' it is given.
QByteArray quoted(const QByteArray &text) { return '"' + text + '"'; }

QString stageAppShow() { return km::test::dataPath(QStringLiteral("check/stageapp")); }

// A short write counts as a failure as well as a failed open. The parent folder must exist
// already, since opening a QFile does not create one, and an existing file is replaced.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A small manifest with one page and one control. manifestSize expects the page name "intro" back
// from it, so changing that name breaks the test.
const QByteArray kManifest = R"({"pages": [{"name": "intro"}], "controls": [{"id": "fog"}]})";
const QString kAll = QStringLiteral("declared pathValid exists hasIndex hasManifest manifestRead");

} // namespace

// The slot bodies sit outside the class: moc's scanner trips over some of the JSON raw strings.
class TestStageAppFolder : public QObject {
    Q_OBJECT

    QTemporaryDir m_links;

private slots:
    // Qt Test runs this slot once before the others and skips them if it fails, so they can rely
    // on the tree it builds. It pairs a test with its table by name: readsFolder_data fills the
    // rows for readsFolder, and renaming one without the other leaves the test with no data.
    void initTestCase();
    void readsFolder_data();
    void readsFolder();
    void readsManifest();
    void manifestSize_data();
    void manifestSize();
    void linksLeavingTheShow_data();
    void linksLeavingTheShow();
    void checkStageApp_data();
    void checkStageApp();
    void checkSongAppCues_data();
    void checkSongAppCues();
    void appCueCount_data();
    void appCueCount();
    void verbs();
};

// Builds the link tree inside m_links. The folders "outside" and "show" are siblings, so whatever
// resolves into "outside" has left the show. The tree lasts as long as the test object, because
// QTemporaryDir removes it on destruction.
void TestStageAppFolder::initTestCase()
{
    QVERIFY(m_links.isValid());
    const QDir root(m_links.path());
    // The helpers return bool instead of checking by themselves. QVERIFY returns from the function
    // it stands in, so inside a lambda it would end the lambda and let the setup go on.
    const auto mkdir = [&](const QString &path) { return root.mkpath(path); };
    const auto file = [&](const QString &path, const QByteArray &bytes) { return writeFile(root.filePath(path), bytes); };
    // The target is used as given and is not joined to the root. A relative target is therefore
    // resolved from the folder that holds the link: "../real" in show/assets leads to show/real.
    const auto link = [&](const QString &target, const QString &path) {
        return QFile::link(target, root.filePath(path));
    };
    QVERIFY(mkdir(QStringLiteral("outside/app")));
    QVERIFY(file(QStringLiteral("outside/app/index.html"), "<title>elsewhere</title>"));
    QVERIFY(file(QStringLiteral("outside/app/manifest.json"), kManifest));
    QVERIFY(mkdir(QStringLiteral("show/real")));
    QVERIFY(file(QStringLiteral("show/real/index.html"), "<title>app</title>"));
    QVERIFY(file(QStringLiteral("show/real/manifest.json"), kManifest));
    QVERIFY(mkdir(QStringLiteral("show/assets/own")));
    QVERIFY(file(QStringLiteral("show/assets/own/index.html"), "<title>app</title>"));
    QVERIFY(file(QStringLiteral("show/assets/own/manifest.json"), kManifest));
    QVERIFY(link(root.filePath(QStringLiteral("show/real")), QStringLiteral("show/assets/inside")));
    QVERIFY(link(QStringLiteral("../real"), QStringLiteral("show/assets/inside-relative")));
    QVERIFY(link(root.filePath(QStringLiteral("outside/app")), QStringLiteral("show/assets/escape")));
    // From show/assets, two steps up reach the temporary root, so this lands in outside/app just
    // as the absolute link above does.
    QVERIFY(link(QStringLiteral("../../outside/app"), QStringLiteral("show/assets/escape-relative")));
    // Links to the parent of the app, so in "assets/outer/app" the last segment is a real folder
    // and the link sits in the middle. Testing just the last segment for being a link would miss
    // it.
    QVERIFY(link(root.filePath(QStringLiteral("outside")), QStringLiteral("show/assets/outer")));
    // Resolves to the show folder itself, which is not below the show. It covers the border case
    // where the two real paths are equal.
    QVERIFY(link(root.filePath(QStringLiteral("show")), QStringLiteral("show/assets/loop")));
    // Here the app folder is real and inside the show, and one file in it leads out. The folder
    // test passes, so the files have to be tested on their own; the next folder does the same for
    // the manifest.
    QVERIFY(mkdir(QStringLiteral("show/assets/leaky-index")));
    QVERIFY(link(root.filePath(QStringLiteral("outside/app/index.html")), QStringLiteral("show/assets/leaky-index/index.html")));
    QVERIFY(file(QStringLiteral("show/assets/leaky-index/manifest.json"), kManifest));
    QVERIFY(mkdir(QStringLiteral("show/assets/leaky-manifest")));
    QVERIFY(file(QStringLiteral("show/assets/leaky-manifest/index.html"), "<title>app</title>"));
    QVERIFY(link(root.filePath(QStringLiteral("outside/app/manifest.json")),
                 QStringLiteral("show/assets/leaky-manifest/manifest.json")));
    // The counterpart of the two leaky folders: both files are links, one absolute and one
    // relative, but they end in show/real. Links as such must stay allowed.
    QVERIFY(mkdir(QStringLiteral("show/assets/shared")));
    QVERIFY(link(root.filePath(QStringLiteral("show/real/index.html")), QStringLiteral("show/assets/shared/index.html")));
    QVERIFY(link(QStringLiteral("../../real/manifest.json"), QStringLiteral("show/assets/shared/manifest.json")));
    // Gives the show folder itself through a link. Comparing a resolved app path with the
    // unresolved show path would wrongly put the app outside.
    QVERIFY(link(root.filePath(QStringLiteral("show")), QStringLiteral("showlink")));
    // A manifest that is a valid JSON object but whose members have unexpected kinds: an object, a
    // text and a number where lists are usual. readsManifest uses it.
    QVERIFY(mkdir(QStringLiteral("oddmanifest/assets/app")));
    QVERIFY(file(QStringLiteral("oddmanifest/assets/app/index.html"), "<title>app</title>"));
    QVERIFY(file(QStringLiteral("oddmanifest/assets/app/manifest.json"),
                 R"({"pages": {"name": "intro"}, "controls": "fog", "rounds": 3})"));
}

// The rows go from nothing declared to a complete app. Each expected string shows how far the
// reading got, since later flags depend on earlier ones: a path that breaks the rule leaves exists
// and the file flags unset.
void TestStageAppFolder::readsFolder_data()
{
    // Rows for this column wrap their literals in QByteArray because Qt Test stores a bare literal
    // as a QString, which would not match the column's type.
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("showFolder");
    QTest::addColumn<QString>("flags");

    const QString show = stageAppShow();
    QTest::newRow("no block") << QByteArray() << show << QString();
    QTest::newRow("block not an object") << QByteArray(R"("stage_app": "assets/app")") << show << QString();
    // Without a show folder there is nothing on disk to look at, and declared stays unset although
    // the block is there. The path's text can still be judged, so pathValid is set.
    QTest::newRow("no show folder") << stageAppMember("assets/app") << QString() << QStringLiteral("pathValid");
    QTest::newRow("empty block") << QByteArray(R"("stage_app": {})") << show << QStringLiteral("declared");
    // From here to "leading dot" the rows test the text of the path alone. "assets/../assets/app",
    // "assets/app/" and "./assets/app" all lead to the folder that the "complete" row finds, yet
    // they are refused because of how they are spelled.
    QTest::newRow("assets alone") << stageAppMember("assets") << show << QStringLiteral("declared");
    QTest::newRow("one other segment") << stageAppMember("app") << show << QStringLiteral("declared");
    QTest::newRow("dot-dot segment") << stageAppMember("assets/../assets/app") << show << QStringLiteral("declared");
    QTest::newRow("Assets in capitals") << stageAppMember("Assets/app") << show << QStringLiteral("declared");
    // The raw string holds two backslashes, which JSON reads as one, so the folder tested is
    // assets\app.
    QTest::newRow("backslash") << stageAppMember(R"(assets\\app)") << show << QStringLiteral("declared");
    QTest::newRow("trailing slash") << stageAppMember("assets/app/") << show << QStringLiteral("declared");
    QTest::newRow("leading dot") << stageAppMember("./assets/app") << show << QStringLiteral("declared");
    // pathValid says nothing about the disk. This row and the next have a well-formed path but no
    // folder behind it, so exists stays unset.
    QTest::newRow("missing folder") << stageAppMember("assets/none") << show << QStringLiteral("declared pathValid");
    QTest::newRow("a file, not a folder") << stageAppMember("assets/afile") << show << QStringLiteral("declared pathValid");
    QTest::newRow("complete") << stageAppMember("assets/app") << show << kAll;
    QTest::newRow("no index") << stageAppMember("assets/noindex") << show
                              << QStringLiteral("declared pathValid exists hasManifest manifestRead");
    QTest::newRow("no manifest") << stageAppMember("assets/nomanifest") << show
                                 << QStringLiteral("declared pathValid exists hasIndex");
    QTest::newRow("neither") << stageAppMember("assets/bare") << show << QStringLiteral("declared pathValid exists");
    // hasManifest means that the file is there, manifestRead that it held a JSON object. Broken
    // JSON and an array at the top both stop between the two.
    QTest::newRow("broken manifest") << stageAppMember("assets/badjson") << show
                                     << QStringLiteral("declared pathValid exists hasIndex hasManifest");
    QTest::newRow("manifest not an object") << stageAppMember("assets/arraymanifest") << show
                                            << QStringLiteral("declared pathValid exists hasIndex hasManifest");
    // A folder named index.html does not count as an index; the entry has to be a file.
    QTest::newRow("index is a folder") << stageAppMember("assets/indexdir") << show
                                       << QStringLiteral("declared pathValid exists hasManifest manifestRead");
}

void TestStageAppFolder::readsFolder()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, showFolder);
    QFETCH(QString, flags);
    const km::Show show = showFrom(members);
    const km::StageAppFolder found = km::readStageAppFolder(show.stageApp, showFolder);
    QCOMPARE(flagsOf(found), flags);
    // If the manifest was not read, nothing taken from it may be left half filled. Callers can
    // then use manifestRead as the one test for whether the names mean anything.
    if (!found.manifestRead) {
        QVERIFY(found.pageNames.isEmpty());
        QVERIFY(found.controlIds.isEmpty());
        QVERIFY(found.pages.isUndefined());
        QVERIFY(found.controls.isUndefined());
        QVERIFY(found.rounds.isUndefined());
    }
}

// Checks the contents taken from the manifest, where readsFolder checks the flags. The expected
// names and counts mirror the data folder's manifest, and the page and control tests further down
// use the same names, so a change there has to be followed here.
void TestStageAppFolder::readsManifest()
{
    const km::Show show = showFrom(stageAppMember("assets/app"));
    const km::StageAppFolder found = km::readStageAppFolder(show.stageApp, stageAppShow());
    QVERIFY(found.manifestRead);
    // Elements that are no object or have no usable text add nothing; duplicates stay.
    QCOMPARE(found.pageNames, (QStringList{"intro", "vote", "intro", "scores"}));
    QCOMPARE(found.controlIds, (QStringList{"fog", "strobe"}));
    QVERIFY(found.pages.isArray());
    // Eight elements give four names and four controls give two ids. The filter applies to the
    // name lists alone, while the raw arrays keep their unusable elements.
    QCOMPARE(found.pages.elements.size(), 8);
    QCOMPARE(found.controls.elements.size(), 4);
    QVERIFY(found.rounds.isArray());
    QCOMPARE(km::writeJson(found.rounds), QByteArray(R"([{"id":"r1","kind":"vote"}])"));

    // Lists of another kind are stored whole but give no names.
    const km::StageAppFolder odd = km::readStageAppFolder(show.stageApp, m_links.filePath(QStringLiteral("oddmanifest")));
    QVERIFY(odd.manifestRead);
    QVERIFY(odd.pageNames.isEmpty());
    QVERIFY(odd.controlIds.isEmpty());
    QVERIFY(odd.pages.isObject());
    QCOMPARE(odd.controls.text, QStringLiteral("fog"));
    QCOMPARE(odd.rounds.number, 3.0);
}

// The manifest is read only up to 1 MiB; a larger one is a manifest the app has but that
// names nothing, and the app still counts as usable.
void TestStageAppFolder::manifestSize_data()
{
    // The sizes are 1048576 and 1048577 bytes, one on each side of the limit, so a comparison that
    // is off by one fails one of the two rows.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("flags");

    QTest::newRow("1 MiB exactly") << qint64(1024 * 1024) << kAll;
    QTest::newRow("one byte over") << qint64(1024 * 1024 + 1)
                                   << QStringLiteral("declared pathValid exists hasIndex hasManifest");
}

void TestStageAppFolder::manifestSize()
{
    QFETCH(qint64, size);
    QFETCH(QString, flags);
    // The size is part of the folder name, so the two rows do not write over each other's files.
    const QString showFolder = m_links.filePath(QStringLiteral("manifest-%1").arg(size));
    QVERIFY(QDir().mkpath(showFolder + QStringLiteral("/assets/app")));
    QVERIFY(writeFile(showFolder + QStringLiteral("/assets/app/index.html"), "<title>app</title>"));
    QByteArray manifest = kManifest;
    // Spaces after the closing brace are still valid JSON. The larger manifest is therefore
    // refused for its size and not for its contents.
    manifest.append(size - manifest.size(), ' ');
    QVERIFY(writeFile(showFolder + QStringLiteral("/assets/app/manifest.json"), manifest));

    const km::Show show = showFrom(stageAppMember("assets/app"));
    const km::StageAppFolder found = km::readStageAppFolder(show.stageApp, showFolder);
    QCOMPARE(flagsOf(found), flags);
    QCOMPARE(found.pageNames, found.manifestRead ? QStringList{QStringLiteral("intro")} : QStringList());
}

// The path rule alone cannot see links; a folder or file whose real place is outside the
// show must not be served to the web engine.
void TestStageAppFolder::linksLeavingTheShow_data()
{
    // showFolder is relative to the temporary root and appFolder to the show. Plain literals are
    // enough in these rows because the columns are QString.
    QTest::addColumn<QString>("showFolder");
    QTest::addColumn<QString>("appFolder");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("warnings");

    const QStringList none;
    const auto notInside = [](const QString &folder) {
        return QStringList{QStringLiteral("stage app folder \"%1\" is not inside the show").arg(folder)};
    };
    QTest::newRow("plain folder") << "show" << "assets/own" << kAll << none;
    QTest::newRow("link to a folder inside") << "show" << "assets/inside" << kAll << none;
    QTest::newRow("relative link inside") << "show" << "assets/inside-relative" << kAll << none;
    QTest::newRow("files linked inside") << "show" << "assets/shared" << kAll << none;
    QTest::newRow("show folder given as a link") << "showlink" << "assets/own" << kAll << none;
    QTest::newRow("link to a folder outside") << "show" << "assets/escape" << "declared pathValid"
                                              << notInside(QStringLiteral("assets/escape"));
    QTest::newRow("relative link outside") << "show" << "assets/escape-relative" << "declared pathValid"
                                           << notInside(QStringLiteral("assets/escape-relative"));
    QTest::newRow("outside through a parent link") << "show" << "assets/outer/app" << "declared pathValid"
                                                   << notInside(QStringLiteral("assets/outer/app"));
    QTest::newRow("the show folder itself") << "show" << "assets/loop" << "declared pathValid"
                                            << notInside(QStringLiteral("assets/loop"));
    // A file that leads out is treated as absent, so the warning is the same as for an app without
    // an index. The folder still exists and its manifest is still read.
    QTest::newRow("index linked outside") << "show" << "assets/leaky-index"
                                          << "declared pathValid exists hasManifest manifestRead"
                                          << QStringList{"stage app folder \"assets/leaky-index\" has no index.html"};
    QTest::newRow("manifest linked outside") << "show" << "assets/leaky-manifest" << "declared pathValid exists hasIndex"
                                             << QStringList{"stage app folder \"assets/leaky-manifest\" has no manifest.json"};
}

// Runs the reader and then the check on the same result, so the table ties the flags to the
// warnings a user would see. A refused folder gives one warning and no further ones about its
// missing files.
void TestStageAppFolder::linksLeavingTheShow()
{
    QFETCH(QString, showFolder);
    QFETCH(QString, appFolder);
    QFETCH(QString, flags);
    QFETCH(QStringList, warnings);
    const km::Show show = showFrom(stageAppMember(appFolder.toUtf8()));
    const km::StageAppFolder found = km::readStageAppFolder(show.stageApp, m_links.filePath(showFolder));
    QCOMPARE(flagsOf(found), flags);
    QStringList out;
    km::checkStageApp(out, show, found);
    QCOMPARE(out, warnings);
}

// An empty list means that no warning is expected. The rows start with the folder, version and id,
// go on to the control channel and end with the control entries.
void TestStageAppFolder::checkStageApp_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("showFolder");
    QTest::addColumn<QStringList>("warnings");

    const QString show = stageAppShow();
    // The extra text lands before the closing brace, inside the stage_app object, so it has to
    // start with a comma.
    const auto app = [](const QByteArray &more) {
        return QByteArray(R"("stage_app": {"id": "quiz", "folder": "assets/app")") + more + "}";
    };
    // Reopens the stage_app object by cutting its final brace, then closes the entry list, the
    // control map and the block with "]}}". Channel 2 is valid and these rows have no trigger map,
    // so the warnings come from the entries alone.
    const auto controls = [&](const QByteArray &entries, const QByteArray &folder = "assets/app") {
        return stageAppMember(folder).chopped(1) + R"(, "control_map": {"control_channel": 2, "entries": [)"
            + entries + "]}}";
    };

    QTest::newRow("no block") << QByteArray(R"("songs": [])") << show << QStringList();
    QTest::newRow("sound block") << app("") << show << QStringList();
    QTest::newRow("empty block")
        << QByteArray(R"("stage_app": {})") << show
        << QStringList{"stage app folder \"\" is not inside the show", "stage app id \"\" is not a valid id"};
    // The path's text and the id need no disk, so both warnings appear without a show folder too.
    QTest::newRow("empty block without show folder")
        << QByteArray(R"("stage_app": {})") << QString()
        << QStringList{"stage app folder \"\" is not inside the show", "stage app id \"\" is not a valid id"};
    QTest::newRow("assets alone") << stageAppMember("assets") << show
                                  << QStringList{"stage app folder \"assets\" is not inside the show"};
    QTest::newRow("dot-dot") << stageAppMember("assets/../app") << show
                             << QStringList{"stage app folder \"assets/../app\" is not inside the show"};
    QTest::newRow("Assets in capitals") << stageAppMember("Assets/app") << show
                                        << QStringList{"stage app folder \"Assets/app\" is not inside the show"};
    QTest::newRow("missing folder") << stageAppMember("assets/none") << show
                                    << QStringList{"stage app folder \"assets/none\" is not inside the show"};
    // A well-formed path cannot be looked up without a show folder, so nothing is said about it.
    // The next row shows that a badly formed one is still reported.
    QTest::newRow("valid path, no show folder") << stageAppMember("assets/none") << QString() << QStringList();
    QTest::newRow("bad path, no show folder") << stageAppMember("app") << QString()
                                              << QStringList{"stage app folder \"app\" is not inside the show"};
    QTest::newRow("no index") << stageAppMember("assets/noindex") << show
                              << QStringList{"stage app folder \"assets/noindex\" has no index.html"};
    QTest::newRow("no manifest") << stageAppMember("assets/nomanifest") << show
                                 << QStringList{"stage app folder \"assets/nomanifest\" has no manifest.json"};
    QTest::newRow("neither") << stageAppMember("assets/bare") << show
                             << QStringList{"stage app folder \"assets/bare\" has no index.html",
                                            "stage app folder \"assets/bare\" has no manifest.json"};
    // The manifest is there but unreadable, which gives no warning. What it does is switch off the
    // tests of page and control names.
    QTest::newRow("broken manifest") << stageAppMember("assets/badjson") << show << QStringList();
    // Versions above 1 are reported. The rows below show that 1, 0 and negative numbers pass
    // without a word.
    QTest::newRow("api 2") << app(R"(, "api_version": 2)") << show
                           << QStringList{"this stage app was made for a newer Kelmarra (api 2)"};
    QTest::newRow("api 1") << app(R"(, "api_version": 1)") << show << QStringList();
    QTest::newRow("api 0") << app(R"(, "api_version": 0)") << show << QStringList();
    QTest::newRow("api -5") << app(R"(, "api_version": -5)") << show << QStringList();
    QTest::newRow("id in capitals") << QByteArray(R"("stage_app": {"id": "Quiz", "folder": "assets/app"})") << show
                                    << QStringList{"stage app id \"Quiz\" is not a valid id"};
    QTest::newRow("id of one letter") << QByteArray(R"("stage_app": {"id": "q", "folder": "assets/app"})") << show
                                      << QStringList{"stage app id \"q\" is not a valid id"};
    // One block with everything wrong fixes the order of the warnings: folder, version, id,
    // control channel. Moving a test in checkStageApp makes this row fail even if the texts stay
    // the same.
    QTest::newRow("order: folder, api, id")
        << QByteArray(R"("stage_app": {"id": "", "folder": "assets/bare", "api_version": 4, "control_map": {"control_channel": 0}})")
        << show
        << QStringList{"stage app folder \"assets/bare\" has no index.html",
                       "stage app folder \"assets/bare\" has no manifest.json",
                       "this stage app was made for a newer Kelmarra (api 4)",
                       "stage app id \"\" is not a valid id",
                       "the app control channel is not a MIDI channel 1-16; the app takes no MIDI control"};

    QTest::newRow("channel 20") << QByteArray(R"("trigger_map": {"trigger_channel": 5}, )")
                                       + app(R"(, "control_map": {"control_channel": 20})")
                                << show
                                << QStringList{"the app control channel is not a MIDI channel 1-16; the app takes no MIDI control"};
    QTest::newRow("channel 0") << app(R"(, "control_map": {"control_channel": 0})") << show
                               << QStringList{"the app control channel is not a MIDI channel 1-16; the app takes no MIDI control"};
    // A number written as text is a wrong channel and is not converted, while null in the next row
    // counts as no channel given and raises nothing.
    QTest::newRow("channel as text") << app(R"(, "control_map": {"control_channel": "3"})") << show
                                     << QStringList{"the app control channel is not a MIDI channel 1-16; the app takes no MIDI control"};
    QTest::newRow("channel null") << app(R"(, "control_map": {"control_channel": null})") << show << QStringList();
    QTest::newRow("same channel as triggers")
        << QByteArray(R"("trigger_map": {"trigger_channel": 5}, )") + app(R"(, "control_map": {"control_channel": 5})")
        << show << QStringList{"the app control channel is the same as the light trigger channel"};
    // A trigger channel of 0 stands for all channels, and channel 5 is not reported as shared with
    // it. The clash warning needs two equal channels.
    QTest::newRow("triggers on every channel")
        << QByteArray(R"("trigger_map": {"trigger_channel": 0}, )") + app(R"(, "control_map": {"control_channel": 5})")
        << show << QStringList();
    QTest::newRow("other channel")
        << QByteArray(R"("trigger_map": {"trigger_channel": 4}, )") + app(R"(, "control_map": {"control_channel": 5})")
        << show << QStringList();

    // Numbers 0 and 127 are the two ends of the accepted range, and the entries use all three
    // kinds: note, cc and pc.
    QTest::newRow("sound controls")
        << controls(R"({"kind": "note", "number": 0, "action": "page", "args": {"page": "vote"}},)"
                       R"({"kind": "cc", "number": 127, "action": "app.opacity"},)"
                       R"({"kind": "pc", "number": 5, "action": "control", "args": {"id": "strobe"}},)"
                       R"({"kind": "note", "number": 1, "action": "hello"})")
        << show << QStringList();
    // Being a duplicate does not end the tests of an entry. Entry 1 is reported for reusing note
    // 60 and then for its page, in that order.
    QTest::newRow("duplicate, then its page test")
        << controls(R"({"kind": "note", "number": 60, "action": "page", "args": {"page": "intro"}},)"
                       R"({"kind": "note", "number": 60, "action": "page", "args": {"page": "nowhere"}})")
        << show
        << QStringList{"app control 1 uses the same note 60 as app control 0, and only the last one happens",
                       "app control 1 names a page \"nowhere\" the app does not have"};
    // Entry 2 matches both earlier entries but is reported once, against entry 0, because the
    // first match from the front is the one named.
    QTest::newRow("only the first match")
        << controls(R"({"kind": "cc", "number": 7, "action": "log"},)"
                       R"({"kind": "cc", "number": 7, "action": "ping"},)"
                       R"({"kind": "cc", "number": 7, "action": "hello"})")
        << show
        << QStringList{"app control 1 uses the same cc 7 as app control 0, and only the last one happens",
                       "app control 2 uses the same cc 7 as app control 0, and only the last one happens"};
    QTest::newRow("an unknown entry still counts as earlier")
        << controls(R"({"kind": "note", "number": 60, "action": "dance"},)"
                       R"({"kind": "note", "number": 60, "action": "ping"})")
        << show
        << QStringList{"app control 0 sends something the player does not know",
                       "app control 1 uses the same note 60 as app control 0, and only the last one happens"};
    QTest::newRow("same number, other kind")
        << controls(R"({"kind": "note", "number": 60, "action": "ping"}, {"kind": "cc", "number": 60, "action": "ping"})")
        << show << QStringList();
    // Six ways to be unknown: kind in the wrong case, number too high, unknown verb, number
    // missing, number negative and kind missing. Five of them ask for a page and give none, yet
    // get no "names no page" warning, so an unknown entry is not tested further.
    QTest::newRow("unknown kinds, numbers and verbs")
        << controls(R"({"kind": "Note", "number": 60, "action": "page"},)"
                       R"({"kind": "note", "number": 128, "action": "page"},)"
                       R"({"kind": "note", "number": 61, "action": "pages"},)"
                       R"({"kind": "note", "action": "page"},)"
                       R"({"kind": "note", "number": -1, "action": "page"},)"
                       R"({"number": 62, "action": "page"})")
        << show
        << QStringList{"app control 0 sends something the player does not know",
                       "app control 1 sends something the player does not know",
                       "app control 2 sends something the player does not know",
                       "app control 3 sends something the player does not know",
                       "app control 4 sends something the player does not know",
                       "app control 5 sends something the player does not know"};
    // A page must be non-empty text under "page": the number 5 does not count, nor does a name
    // under "id". Names are compared with case, so "Intro" fails. Entry 3 is correct, which is why
    // the expected indexes skip it.
    QTest::newRow("page tests")
        << controls(R"({"kind": "note", "number": 1, "action": "page"},)"
                       R"({"kind": "note", "number": 2, "action": "page", "args": {"page": 5}},)"
                       R"({"kind": "note", "number": 3, "action": "page", "args": {"page": "Intro"}},)"
                       R"({"kind": "note", "number": 4, "action": "page", "args": {"page": "scores"}},)"
                       R"({"kind": "note", "number": 5, "action": "page", "args": {"id": "intro"}})")
        << show
        << QStringList{"app control 0 names no page", "app control 1 names no page",
                       "app control 2 names a page \"Intro\" the app does not have", "app control 4 names no page"};
    QTest::newRow("control tests")
        << controls(R"({"kind": "note", "number": 1, "action": "control"},)"
                       R"({"kind": "note", "number": 2, "action": "control", "args": {"id": ""}},)"
                       R"({"kind": "note", "number": 3, "action": "control", "args": {"id": "smoke"}},)"
                       R"({"kind": "note", "number": 4, "action": "control", "args": {"id": "fog"}},)"
                       R"({"kind": "note", "number": 5, "action": "control", "args": {"page": "fog"}})")
        << show
        << QStringList{"app control 0 names no control", "app control 1 names no control",
                       "app control 2 names a control \"smoke\" the app does not have", "app control 4 names no control"};
    // With no name list, "smoke" and "nowhere" cannot be called wrong. Entry 2 is still reported,
    // since a missing id can be seen without the manifest.
    QTest::newRow("names unchecked without a manifest")
        << controls(R"({"kind": "note", "number": 1, "action": "control", "args": {"id": "smoke"}},)"
                       R"({"kind": "note", "number": 2, "action": "page", "args": {"page": "nowhere"}},)"
                       R"({"kind": "note", "number": 3, "action": "control"})",
                    "assets/badjson")
        << show << QStringList{"app control 2 names no control"};
}

void TestStageAppFolder::checkStageApp()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, showFolder);
    QFETCH(QStringList, warnings);
    const km::Show show = showFrom(members);
    // The list starts with an entry to prove that checkStageApp appends and leaves earlier
    // warnings in place.
    QStringList out{QStringLiteral("earlier")};
    km::checkStageApp(out, show, km::readStageAppFolder(show.stageApp, showFolder));
    QCOMPARE(out, QStringList{"earlier"} + warnings);
}

void TestStageAppFolder::checkSongAppCues_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("showFolder");
    QTest::addColumn<QStringList>("warnings");

    const QString show = stageAppShow();
    // Both helpers put exactly one song in the list, which the test slot relies on when it takes
    // the first.
    const auto withApp = [](const QByteArray &song, const QByteArray &folder = "assets/app") {
        return stageAppMember(folder) + R"(, "songs": [)" + song + "]";
    };
    const auto withoutApp = [](const QByteArray &song) { return R"("songs": [)" + song + "]"; };

    QTest::newRow("plain song") << withApp(R"({"app_cues": [{"page": "intro"}], "after": {"page": "scores"}})") << show
                                << QStringList();
    // The missing app is reported once for the song, not per cue. The empty page is still
    // reported, but "nowhere" is not, because there is no page list to compare it with.
    QTest::newRow("no stage app, cues still tested")
        << withoutApp(R"({"app_cues": [{"page": ""}, {"page": "nowhere"}]})") << show
        << QStringList{"song \"S\" changes an app page but the show has no stage app", "song \"S\" app cue 0 names no page"};
    QTest::newRow("no stage app, after only") << withoutApp(R"({"after": {"page": "scores"}})") << show
                                              << QStringList{"song \"S\" changes an app page but the show has no stage app"};
    // Neither the text in "after" nor the number in "app_cues" is an object, so the song does not
    // count as changing a page and the missing app goes unmentioned.
    QTest::newRow("no stage app, after not an object") << withoutApp(R"({"after": "scores", "app_cues": [1]})") << show
                                                       << QStringList();
    // What counts is that the block is present, not that its folder can be used. The folder
    // problem belongs to checkStageApp, and without a manifest the page name goes unchecked.
    QTest::newRow("unusable app still counts as one")
        << withApp(R"({"app_cues": [{"page": "nowhere"}]})", "assets/none") << show << QStringList();
    QTest::newRow("starts before the song") << withApp(R"({"app_cues": [{"time_ms": -1, "page": "intro"}]})") << show
                                            << QStringList{"song \"S\" app cue 0 starts before the song"};
    QTest::newRow("after is not timed") << withApp(R"({"after": {"time_ms": -1, "page": "intro"}})") << show
                                        << QStringList();
    QTest::newRow("page the app lacks")
        << withApp(R"({"app_cues": [{"page": "intro"}, {"page": "Intro"}], "after": {"page": "nowhere"}})") << show
        << QStringList{"song \"S\" app cue 1 names a page \"Intro\" the app does not have",
                       "song \"S\" after names a page \"nowhere\" the app does not have"};
    QTest::newRow("pages unchecked without a manifest")
        << withApp(R"({"app_cues": [{"page": "nowhere"}], "after": {}})", "assets/arraymanifest") << show
        << QStringList{"song \"S\" after names no page"};
    // Zero is allowed. The -0.5 makes sure the sign is tested on the number as written, since
    // cutting it to a whole number first would give 0 and lose the warning.
    QTest::newRow("negative fades")
        << withApp(R"({"app_cues": [{"page": "intro", "fade_in_ms": -1}, {"page": "intro", "fade_in_ms": 0}],)"
                      R"("after": {"page": "intro", "fade_in_ms": -0.5}})")
        << show << QStringList{"song \"S\" app cue 0 has a negative fade", "song \"S\" after has a negative fade"};
    QTest::newRow("negative length") << withApp(R"({"duration_ms": -1})") << show
                                     << QStringList{"song \"S\" has a negative length"};
    QTest::newRow("zero length") << withApp(R"({"duration_ms": 0})") << show << QStringList();
    QTest::newRow("length as text") << withApp(R"({"duration_ms": "-1"})") << show << QStringList();
    QTest::newRow("kind in capitals") << withApp(R"({"kind": "Song"})") << show
                                      << QStringList{"song \"S\" has a kind \"Song\" this player does not know"};
    // An empty kind is reported, but a song without the member is not, as the rows above without
    // one show.
    QTest::newRow("empty kind") << withApp(R"({"kind": ""})") << show
                                << QStringList{"song \"S\" has a kind \"\" this player does not know"};
    QTest::newRow("interlude") << withApp(R"({"kind": "interlude"})") << show << QStringList();

    const QByteArray fill(4088, 'x'); // {"a":"..."} is 8 bytes around it
    // 4088 + 8 = 4096 bytes, the largest size allowed. The text here has a space after the colon
    // and so is one byte longer, which means the limit applies to the compact form and not to the
    // text as typed.
    QTest::newRow("4096 bytes of args") << withApp(R"({"app_cues": [{"page": "intro", "args": {"a": )" + quoted(fill) + "}}]}")
                                        << show << QStringList();
    QTest::newRow("4097 bytes of args")
        << withApp(R"({"after": {"page": "intro", "args": {"a": )" + quoted(fill + 'x') + "}}}") << show
        << QStringList{"song \"S\" after carries too much data"};

    // The JSON puts the kind, the length and "after" before the cues, while the warnings come as
    // app, cues, after, length, kind. The order is thus set by the check and not by the file.
    // Within a cue it is time, page, fade.
    QTest::newRow("order")
        << withoutApp(R"({"kind": "set", "duration_ms": -3,)"
                         R"("after": {"page": "", "fade_in_ms": -1},)"
                         R"("app_cues": [{"time_ms": -1, "page": "", "fade_in_ms": -1}, {"page": "intro"}]})")
        << show
        << QStringList{"song \"S\" changes an app page but the show has no stage app",
                       "song \"S\" app cue 0 starts before the song",
                       "song \"S\" app cue 0 names no page",
                       "song \"S\" app cue 0 has a negative fade",
                       "song \"S\" after names no page",
                       "song \"S\" after has a negative fade",
                       "song \"S\" has a negative length",
                       "song \"S\" has a kind \"set\" this player does not know"};
}

void TestStageAppFolder::checkSongAppCues()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, showFolder);
    QFETCH(QStringList, warnings);
    const km::Show show = showFrom(members);
    // Guards the at(0) below, which asserts on an empty list.
    QCOMPARE(show.songs.size(), 1);
    QStringList out;
    // The caller supplies the song's label, here "S", and it appears unchanged in the messages.
    // Whether an app is present is passed apart from the folder result, so an unusable app can
    // still count as one.
    km::checkSongAppCues(out, show.stageApp.present, show.songs.at(0), QStringLiteral("S"),
                         km::readStageAppFolder(show.stageApp, showFolder));
    QCOMPARE(out, warnings);
}

void TestStageAppFolder::appCueCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("tooMany");
    QTest::newRow("126") << 126 << false;
    QTest::newRow("127") << 127 << true;
}

// An empty page makes each cue give exactly one warning, so the number of warnings shows how many
// cues were tested. 126 cues give 126 warnings; 127 give 128, one of them for the limit.
void TestStageAppFolder::appCueCount()
{
    QFETCH(int, count);
    QFETCH(bool, tooMany);
    QByteArray cues;
    for (int i = 0; i < count; ++i)
        cues += QByteArray(i ? "," : "") + R"({"page": ""})";
    const km::Show show = showFrom(stageAppMember("assets/app") + R"(, "songs": [{"app_cues": [)" + cues + "]}]");
    QStringList out;
    km::checkSongAppCues(out, true, show.songs.at(0), QStringLiteral("S"),
                         km::readStageAppFolder(show.stageApp, stageAppShow()));
    // Every cue is still tested, also past the limit.
    QCOMPARE(out.size(), count + (tooMany ? 1 : 0));
    // Compares two booleans, so it also proves that the limit warning is absent at 126. The size
    // test above returns first if the list is empty, which keeps first() and last() valid.
    QCOMPARE(out.first() == QStringLiteral("song \"S\" has more than 126 app cues"), tooMany);
    QCOMPARE(out.last(), QStringLiteral("song \"S\" app cue %1 names no page").arg(count - 1));
}

void TestStageAppFolder::verbs()
{
    // A local copy, because removeDuplicates changes the list in place. It returns how many it
    // removed, so 0 means that all verbs differ. Adding a verb means raising the count here.
    QStringList verbs = km::appControlVerbs();
    QCOMPARE(verbs.size(), 21);
    QCOMPARE(verbs.first(), QStringLiteral("page"));
    QCOMPARE(verbs.last(), QStringLiteral("hello"));
    QCOMPARE(verbs.removeDuplicates(), 0);
}

KM_TEST(TestStageAppFolder, "tst_stageappfolder")
#include "tst_stageappfolder.moc"
