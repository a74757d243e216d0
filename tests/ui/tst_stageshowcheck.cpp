/*
 * Checks the rows that buildShowCheck makes from a show and the facts gathered about it. The main
 * test is a table: each entry holds a function that alters a sound show and a sound input, the key
 * of one row, and the health, headline and detail expected there. row() builds the sound pair anew
 * for each entry, applies the function, runs the check and compares that row alone. The files lie
 * in a temporary folder that initTestCase fills once for all entries. Smaller tests cover the
 * order of rows, the lists of pages and files, and singular against plural.
 */
#include "kmtest.h"

#include "show/show.h"
#include "ui/uicore/stageshowcheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

using Tweak = std::function<void(km::ui::ShowCheckInput &, km::Show &)>;

km::StageJson json(const char *text) { return km::StageJson::parse(QByteArray(text)); }

// Makes the parent folders first, as QFile::open does not create them, and writes one byte so that
// the file is not empty. When the open fails, QVERIFY records it against the running test and
// leaves this function only.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

km::AppCue appCue(const QString &page)
{
    km::AppCue cue;
    cue.present = true;
    cue.page = page;
    return cue;
}

// A show that passes every row it can on its own: the app "Quiz" 1.0 with two pages, one
// song playing "clips/a.mp4" whose cues ask for both pages, every file on disk.
km::Show goodShow()
{
    km::Show show;
    show.stageApp.present = true;
    show.stageApp.usable = true;
    show.stageApp.id = QStringLiteral("quiz");
    show.stageApp.name = QStringLiteral("Quiz");
    show.stageApp.version = QStringLiteral("1.0");
    show.stageApp.folder = QStringLiteral("assets/quiz");
    // The start page asks for intro and the song's cue for vote. The manifest in goodInput has
    // both, so no page is lacking until an entry asks for another.
    show.stageApp.startPage = QStringLiteral("intro");
    // The MIDI entries depend on this 2: a control channel of 2 clashes with the show's triggers,
    // while 1 and 16 do not.
    show.triggerChannel = 2;
    km::Song song;
    km::VideoCue clip;
    clip.file = QStringLiteral("clips/a.mp4");
    song.videoCues = {clip};
    song.appCues = {appCue(QStringLiteral("vote"))};
    show.songs = {song};
    return show;
}

km::ui::StageAppPage page(const QString &name)
{
    km::ui::StageAppPage made;
    made.name = name;
    return made;
}

// Leaves show and health unset: row() points show at its own copy, and entries that need a health
// report put one in.
km::ui::ShowCheckInput goodInput(const QString &showFolder)
{
    km::ui::ShowCheckInput in;
    in.showFolder = showFolder;
    // These flags stand apart from the disk. The APP row follows them, so clearing one gives "Not
    // there" while the file still exists. The FILES row looks under showFolder instead.
    in.appFolderValid = in.appFolderExists = in.appHasIndexHtml = in.appHasManifestJson = true;
    in.manifest.ok = true;
    in.manifest.name = QStringLiteral("Quiz");
    in.manifest.pages = {page(QStringLiteral("intro")), page(QStringLiteral("vote"))};
    in.enginePackFound = true;
    return in;
}

km::VideoCue fileCue(const QString &file)
{
    km::VideoCue cue;
    cue.file = file;
    return cue;
}

} // namespace

// Lets the data table carry a Tweak column. The macro specialises a Qt template, so it has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Tweak)

// One row of the check against the facts that decide it. Each case starts from goodShow and
// goodInput, changes what it names and reads one row by its key.
class TestStageShowCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void row_data();
    void row();
    void alwaysEightRowsInOrder();
    void listsOfAShow();
    void countWordsPicksTheWord_data();
    void countWordsPicksTheWord();

private:
    // All entries share this folder, so an entry has to describe a missing file by changing the
    // show or the input, not by deleting from the disk.
    QTemporaryDir m_dir;
    QString m_show;
};

// Qt Test runs this before the data functions and tests. The tree holds the files the sound show
// needs and two special cases: a folder named like a clip, and a file that exists but lies beside
// the show folder.
void TestStageShowCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_show = m_dir.filePath(QStringLiteral("show"));
    touch(m_show + "/clips/a.mp4");
    touch(m_show + "/assets/quiz/index.html");
    touch(m_show + "/assets/quiz/manifest.json");
    QDir().mkpath(m_show + "/clips/folder.mp4");
    touch(m_dir.filePath(QStringLiteral("elsewhere.mp4")));
}

void TestStageShowCheck::row_data()
{
    QTest::addColumn<QString>("key");
    // An entry holds a function because a case may change the input, the show or both. It runs
    // later, in row(), when the locals of row_data are gone, so it must capture what it needs by
    // value.
    QTest::addColumn<Tweak>("tweak");
    QTest::addColumn<QString>("health");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("detail");
    const QString noApp = QStringLiteral("This show carries no Stage App.");
    const Tweak noStageApp = [](km::ui::ShowCheckInput &, km::Show &show) { show.stageApp.present = false; };
    const Tweak noShow = [](km::ui::ShowCheckInput &in, km::Show &) { in.show = nullptr; };
    auto health = [](const char *text) {
        const km::StageJson doc = json(text);
        return Tweak([doc](km::ui::ShowCheckInput &in, km::Show &) { in.health = doc; });
    };

    // ENGINE
    QTest::newRow("engine: no stage app") << "engine" << noStageApp << "waiting" << "Not needed" << noApp;
    QTest::newRow("engine: up, named, one restart")
        << "engine" << health(R"({"helper":{"up":true,"engine":"Chromium 120","restarts":1}})") << "good"
        << "Running" << "Chromium 120 is drawing the page. It has restarted 1 time tonight.";
    QTest::newRow("engine: up, unnamed, no restart")
        << "engine" << health(R"({"helper":{"up":true,"restarts":0}})") << "good" << "Running"
        << "The page engine is up.";
    QTest::newRow("engine: up, three restarts")
        << "engine" << health(R"({"helper":{"up":true,"restarts":3}})") << "good" << "Running"
        << "The page engine is up. It has restarted 3 times tonight.";
    // An empty tweak leaves health as goodInput made it, with no helper block, and that counts as
    // a helper that is not up.
    QTest::newRow("engine: pack, empty health")
        << "engine" << Tweak([](km::ui::ShowCheckInput &, km::Show &) {}) << "trouble" << "Not running"
        << "The engine pack is installed and the helper is not up.";
    // A detail that is text is shown as it stands, even when empty. In the next entry it is the
    // number 7, so the standard sentence takes its place.
    QTest::newRow("engine: pack, empty detail text")
        << "engine" << health(R"({"helper":{"up":false,"detail":""}})") << "trouble" << "Not running" << "";
    QTest::newRow("engine: pack, detail of another kind")
        << "engine" << health(R"({"helper":{"detail":7}})") << "trouble" << "Not running"
        << "The engine pack is installed and the helper is not up.";
    QTest::newRow("engine: no pack")
        << "engine" << Tweak([](km::ui::ShowCheckInput &in, km::Show &) { in.enginePackFound = false; })
        << "trouble" << "Not installed" << "This show wants a page engine. Install the engine pack beside the player.";
    // Either a pack or an engine name is enough to get past "Not installed". With the pack gone
    // and a name given, the row says "Not running" and shows the helper's detail.
    QTest::newRow("engine: no pack but an engine name")
        << "engine" << Tweak([](km::ui::ShowCheckInput &in, km::Show &) {
               in.enginePackFound = false;
               in.engineName = QStringLiteral("Chromium");
               in.health = json(R"({"helper":{"detail":"starting up"}})");
           })
        << "trouble" << "Not running" << "starting up";

    // APP
    QTest::newRow("app: no show") << "app" << noShow << "waiting" << "None" << noApp;
    QTest::newRow("app: no stage app") << "app" << noStageApp << "waiting" << "None" << noApp;
    const QString notThere =
        QStringLiteral("The app folder is missing its index.html or its manifest.json. Export the show again.");
    QTest::newRow("app: invalid folder path")
        << "app" << Tweak([](km::ui::ShowCheckInput &in, km::Show &) { in.appFolderValid = false; }) << "trouble"
        << "Not there" << notThere;
    QTest::newRow("app: no manifest.json")
        << "app" << Tweak([](km::ui::ShowCheckInput &in, km::Show &) { in.appHasManifestJson = false; })
        << "trouble" << "Not there" << notThere;
    // Both faults are set at once to fix their order: a manifest that did not read is reported
    // ahead of an app that is too new.
    QTest::newRow("app: will not read before too new")
        << "app" << Tweak([](km::ui::ShowCheckInput &in, km::Show &show) {
               in.manifest.ok = false;
               in.manifest.error = QStringLiteral("manifest.json is not valid JSON.");
               show.stageApp.apiVersion = 2;
           })
        << "trouble" << "Will not read" << "manifest.json is not valid JSON.";
    QTest::newRow("app: too new")
        << "app" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) { show.stageApp.apiVersion = 2; })
        << "trouble" << "Too new" << "This app was written for a newer Kelmarra. Update the player.";
    QTest::newRow("app: good") << "app" << Tweak([](km::ui::ShowCheckInput &, km::Show &) {}) << "good" << "Quiz"
                               << "1.0, 2 pages.";
    // The headline takes the manifest's name, then the show's name for the app, then the id. This
    // entry empties the first and the next one empties both. With no version, the detail simply
    // starts at its comma.
    QTest::newRow("app: empty version, one page, block name")
        << "app" << Tweak([](km::ui::ShowCheckInput &in, km::Show &show) {
               show.stageApp.version.clear();
               show.stageApp.name = QStringLiteral("Pub %2 quiz");
               in.manifest.name.clear();
               in.manifest.pages = {page(QStringLiteral("intro"))};
           })
        << "good" << "Pub %2 quiz" << ", 1 page.";
    QTest::newRow("app: id when no name anywhere, version holding %2")
        << "app" << Tweak([](km::ui::ShowCheckInput &in, km::Show &show) {
               show.stageApp.name.clear();
               // A version holding %2 shows whether the detail is filled in one pass. Chained
               // QString::arg calls on "%1, %2." would first give "2%2, %2." and then put the page
               // count into both markers, ending as "20 pages, 0 pages."
               show.stageApp.version = QStringLiteral("2%2");
               in.manifest.name.clear();
               in.manifest.pages.clear();
           })
        << "good" << "quiz" << "2%2, 0 pages.";

    // FILES
    QTest::newRow("files: no show") << "assets" << noShow << "waiting" << "No show"
                                    << "Load a show on the Shows screen.";
    QTest::newRow("files: no show folder")
        << "assets" << Tweak([](km::ui::ShowCheckInput &in, km::Show &) { in.showFolder.clear(); }) << "waiting"
        << "No show" << "Load a show on the Shows screen.";
    QTest::newRow("files: one file, all here") << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &) {})
                                               << "good" << "All here"
                                               << "1 file the show plays, and the app's own files.";
    QTest::newRow("files: none played")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) { show.songs.clear(); }) << "good"
        << "All here" << "0 files the show plays, and the app's own files.";
    // Presence is all that is asked: the folder called folder.mp4 counts as here, so the total is
    // 2.
    QTest::newRow("files: a folder where a file should be")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               show.songs[0].videoCues.append(fileCue(QStringLiteral("clips/folder.mp4")));
           })
        << "good" << "All here" << "2 files the show plays, and the app's own files.";
    // The cues add four names, gone/1.mp4 twice, so with the splash and the song video five
    // different files are missing. clips/a.mp4 is on disk and does not count. The detail names the
    // first three, in the order splash, song video, cues, and leaves out the rest.
    QTest::newRow("files: five missing, three named, repeats once")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               show.splash.present = true;
               show.splash.file = QStringLiteral("gone/splash.png");
               show.songs[0].songVideo.present = true;
               show.songs[0].songVideo.file = QStringLiteral("gone/song.mp4");
               for (const char *name : {"gone/1.mp4", "gone/2.mp4", "gone/1.mp4", "gone/3.mp4"})
                   show.songs[0].videoCues.append(fileCue(QString::fromLatin1(name)));
           })
        << "trouble" << "5 missing" << "gone/splash.png, gone/song.mp4, gone/1.mp4";
    // initTestCase made this file next to the show folder, so it is called missing only because
    // its path leaves that folder.
    QTest::newRow("files: climbing out, though it exists")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               show.songs[0].videoCues.append(fileCue(QStringLiteral("../elsewhere.mp4")));
           })
        << "trouble" << "1 missing" << "../elsewhere.mp4";
    // initTestCase has already run, so the folder and this file exist when the table is built.
    const QString absolute = m_dir.filePath(QStringLiteral("elsewhere.mp4"));
    QTest::newRow("files: absolute, though it exists")
        << "assets" << Tweak([absolute](km::ui::ShowCheckInput &, km::Show &show) {
               show.songs[0].videoCues.append(fileCue(absolute));
           })
        << "trouble" << "1 missing" << absolute;
    QTest::newRow("files: a drive letter")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               show.songs[0].videoCues.append(fileCue(QStringLiteral("C:clips/a.mp4")));
           })
        << "trouble" << "1 missing" << "C:clips/a.mp4";
    // The file is not on disk, so counting the camera cue would turn this row into "1 missing".
    QTest::newRow("files: a camera cue's file is not played")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               km::VideoCue camera = fileCue(QStringLiteral("gone/camera.mp4"));
               camera.source = km::VideoSourceKind::Camera;
               show.songs[0].videoCues.append(camera);
           })
        << "good" << "All here" << "1 file the show plays, and the app's own files.";
    // The app's two files are looked for but stay out of the total played: with everything present
    // the count is 1, for the clip alone. Here the two missing files are both the app's.
    QTest::newRow("files: the app's index.html has gone")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               show.stageApp.folder = QStringLiteral("assets/nothing");
           })
        << "trouble" << "2 missing" << "assets/nothing/index.html, assets/nothing/manifest.json";
    // The folder is as absent as in the entry before, but with usable off the app's files are not
    // looked for.
    QTest::newRow("files: an app that cannot run is not looked at")
        << "assets" << Tweak([](km::ui::ShowCheckInput &, km::Show &show) {
               show.stageApp.folder = QStringLiteral("assets/nothing");
               show.stageApp.usable = false;
           })
        << "good" << "All here" << "1 file the show plays, and the app's own files.";

    // PAGES
    QTest::newRow("pages: no stage app") << "pages" << noStageApp << "waiting" << "None" << noApp;
    // Page names are compared by case, so Vote is lacking although the manifest has vote. The
    // song's after cue comes behind its app cues, which gives the order Vote, scores. The two
    // errors in the report must not hide this.
    QTest::newRow("pages: lacking by case, with errors")
        << "pages" << Tweak([](km::ui::ShowCheckInput &in, km::Show &show) {
               show.songs[0].appCues.append(appCue(QStringLiteral("Vote")));
               show.songs[0].after = appCue(QStringLiteral("scores"));
               in.health = json(R"({"page":{"ready":true,"errors":2}})");
           })
        << "trouble" << "One the app has not got" << "A cue asks for Vote, scores. Export the show again.";
    // The page list stays in the input, so it is manifest.ok alone that keeps Vote from being
    // reported. The row then goes on to the count of errors.
    QTest::newRow("pages: a manifest that did not read lacks none")
        << "pages" << Tweak([](km::ui::ShowCheckInput &in, km::Show &show) {
               show.songs[0].appCues.append(appCue(QStringLiteral("Vote")));
               in.manifest.ok = false;
               in.health = json(R"({"page":{"ready":true,"errors":2}})");
           })
        << "trouble" << "2 threw" << "Open the log: a page reported an error while it was drawing.";
    QTest::newRow("pages: not ready") << "pages" << health(R"({"page":{"ready":false}})") << "waiting"
                                      << "Not drawn yet" << "The engine has not reported a page ready.";
    QTest::newRow("pages: ready") << "pages" << health(R"({"page":{"ready":true,"errors":0}})") << "good" << "Ready"
                                  << "2 pages the show can reach.";

    // MIDI CONTROL
    QTest::newRow("midi: no channel") << "midi" << health("{}") << "waiting" << "Not used"
                                      << "This show declares no control channel, so the panel and a remote are the "
                                         "ways in.";
    // The port is closed too, but the clash with the show's trigger channel is named first.
    QTest::newRow("midi: same channel before no port")
        << "midi" << health(R"({"midi":{"open":false,"control_channel":2}})") << "trouble" << "Same channel"
        << "The app's controls are on channel 2 and so are the show's triggers. Change one in Ostrabell.";
    // Without a show there is no trigger channel to clash with, so the report that gave "Same
    // channel" above now gives "No port".
    QTest::newRow("midi: channel without a show")
        << "midi" << Tweak([](km::ui::ShowCheckInput &in, km::Show &) {
               in.show = nullptr;
               in.health = json(R"({"midi":{"open":false,"control_channel":2}})");
           })
        << "trouble" << "No port" << "The control map wants channel 2 and no MIDI port is open. Pick one above.";
    QTest::newRow("midi: no port") << "midi" << health(R"({"midi":{"open":false,"control_channel":1}})")
                                   << "trouble" << "No port"
                                   << "The control map wants channel 1 and no MIDI port is open. Pick one above.";
    // The detail counts learned controls when there are some. The next entry has 0 and gets the
    // sentence about the app's own channel.
    QTest::newRow("midi: open, one learned")
        << "midi" << health(R"({"midi":{"open":true,"control_channel":16,"learned":1}})") << "good" << "Channel 16"
        << "1 control learned on this machine.";
    QTest::newRow("midi: open, none learned")
        << "midi" << health(R"({"midi":{"open":true,"control_channel":1,"learned":0}})") << "good" << "Channel 1"
        << "The app's own channel, and never the show's.";

    // REMOTES
    QTest::newRow("remotes: off") << "remotes" << health(R"({"remote":{"listening":false,"devices":3}})")
                                  << "waiting" << "Off"
                                  << "No remote is being served. The panel and the control map still drive the show.";
    QTest::newRow("remotes: one device, none connected")
        << "remotes" << health(R"({"remote":{"listening":true,"devices":1,"clients":0,"port":8765}})") << "good"
        << "1 device" << "0 connected right now, on port 8765.";
    QTest::newRow("remotes: none paired")
        << "remotes" << health(R"({"remote":{"listening":true,"devices":0,"port":8765}})") << "waiting"
        << "None paired" << "Listening on port 8765. Show the QR below to pair a phone.";

    // RELAY
    QTest::newRow("relay: no votes") << "relay" << health(R"({"relay":{"connected":true,"session":"ab"}})")
                                     << "waiting" << "Not used" << "This show asks for no audience votes.";
    const QString notConnected = QStringLiteral(
        "This show asks for audience votes and the server is not answering. The show plays without them.");
    // Unlike the health helper above, this also sets votesWanted; without it a relay entry would
    // stop at "Not used", whatever the report says.
    auto votes = [](const char *text) {
        const km::StageJson doc = json(text);
        return Tweak([doc](km::ui::ShowCheckInput &in, km::Show &) {
            in.votesWanted = true;
            in.health = doc;
        });
    };
    QTest::newRow("relay: connected") << "relay" << votes(R"({"relay":{"connected":true,"session":"K7 %1","rtt_ms":42}})")
                                      << "good" << "K7 %1" << "The audience can vote. Round trip 42 ms.";
    // The connected flag is not enough by itself: with an empty session the row still reads as not
    // connected.
    QTest::newRow("relay: connected without a session")
        << "relay" << votes(R"({"relay":{"connected":true,"session":""}})") << "trouble" << "Not connected"
        << notConnected;
    QTest::newRow("relay: not connected") << "relay" << votes("{}") << "trouble" << "Not connected" << notConnected;

    // WALL
    QTest::newRow("wall: slot 0 of 3, hidden") << "wall" << health(R"({"wall":{"slot":0,"slots":3,"visible":false}})")
                                               << "good" << "Page hidden"
                                               << "Slot 0 of 3, over the song video and under the clips.";
    QTest::newRow("wall: visible") << "wall" << health(R"({"wall":{"slot":2,"slots":3,"visible":true}})") << "good"
                                   << "Page up" << "Slot 2 of 3, over the song video and under the clips.";
    // The first wall entry shows that slot 0 is a real slot, so an absent slot must not be read as
    // 0. It gives "No page slot" although there are three slots.
    QTest::newRow("wall: slot absent") << "wall" << health(R"({"wall":{"slots":3,"visible":true}})") << "waiting"
                                       << "No page slot" << "The wall is not carrying a page layer tonight.";
    // The reverse case: a slot is given, but with a total of 0 there is no layer for it to be.
    QTest::newRow("wall: no slots") << "wall" << health(R"({"wall":{"slot":0,"slots":0}})") << "waiting"
                                    << "No page slot" << "The wall is not carrying a page layer tonight.";
}

void TestStageShowCheck::row()
{
    QFETCH(QString, key);
    QFETCH(Tweak, tweak);
    km::Show show = goodShow();
    km::ui::ShowCheckInput in = goodInput(m_show);
    // Set before the tweak runs, so that an entry can clear it again. It points at this function's
    // own show, so what the tweak changes there reaches the check as well.
    in.show = &show;
    tweak(in, show);
    const QList<km::ui::ShowCheckRow> rows = km::ui::buildShowCheck(in);
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const km::ui::ShowCheckRow &r) { return r.key == key; });
    // Stops here when no row has the key, since the lines below read through found.
    QVERIFY(found != rows.end());
    QTEST(found->health, "health");
    QTEST(found->headline, "headline");
    QTEST(found->detail, "detail");
}

void TestStageShowCheck::alwaysEightRowsInOrder()
{
    km::ui::ShowCheckInput empty;
    const QVariantList list = km::ui::showCheckList(empty);
    QStringList keys;
    QStringList labels;
    for (const QVariant &entry : list) {
        const QVariantMap map = entry.toMap();
        // Adding a field to the map of a row means changing this 5.
        QCOMPARE(map.size(), 5);
        keys << map.value("key").toString();
        labels << map.value("label").toString();
    }
    QCOMPARE(keys, QStringList({"engine", "app", "assets", "pages", "midi", "remotes", "relay", "wall"}));
    QCOMPARE(labels,
             QStringList({"ENGINE", "APP", "FILES", "PAGES", "MIDI CONTROL", "REMOTES", "RELAY", "WALL"}));
    // Nothing loaded: the rows that need a show wait, and none of them is trouble.
    QCOMPARE(list.at(2).toMap().value("headline").toString(), QStringLiteral("No show"));
    for (const QVariant &entry : list)
        QCOMPARE(entry.toMap().value("health").toString(), QStringLiteral("waiting"));
}

void TestStageShowCheck::listsOfAShow()
{
    km::Show show = goodShow();
    // With the start page cleared, intro can come only from the second song's after cue, and so it
    // has to stand last.
    show.stageApp.startPage.clear();
    show.splash.present = true;
    show.splash.file = QStringLiteral("splash.png");
    km::Song second;
    second.songVideo.present = true;
    second.songVideo.file = QStringLiteral("clips/a.mp4");
    // The empty page is skipped, and vote was already asked for by the first song, so scores is
    // the one new name here.
    second.appCues = {appCue(QString()), appCue(QStringLiteral("scores")), appCue(QStringLiteral("vote"))};
    second.after = appCue(QStringLiteral("intro"));
    // The song video above repeats the first song's clip and the empty name is skipped, so this
    // song adds only clips/b.mp4. Both lists are made from the show alone, without its folder:
    // splash.png and clips/b.mp4 are not created on disk.
    second.videoCues = {fileCue(QStringLiteral("clips/b.mp4")), fileCue(QString())};
    show.songs.append(second);
    QCOMPARE(km::ui::pagesAskedByShow(show), QStringList({"vote", "scores", "intro"}));
    QCOMPARE(km::ui::filesPlayedByShow(show), QStringList({"splash.png", "clips/a.mp4", "clips/b.mp4"}));
}

void TestStageShowCheck::countWordsPicksTheWord_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("words");
    QTest::newRow("none") << 0 << "0 pages";
    QTest::newRow("one") << 1 << "1 page";
    QTest::newRow("two") << 2 << "2 pages";
    // Only exactly 1 takes the singular. 0 and -1 both take the plural, and the sign stays in the
    // text.
    QTest::newRow("below zero") << -1 << "-1 pages";
}

void TestStageShowCheck::countWordsPicksTheWord()
{
    QFETCH(int, count);
    QTEST(km::ui::countWords(count, QStringLiteral("page"), QStringLiteral("pages")), "words");
}

KM_TEST(TestStageShowCheck, "tst_stageshowcheck")

#include "tst_stageshowcheck.moc"
