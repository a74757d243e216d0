/*
 * Checks how shows are recognised, listed, named and imported, using real files in temporary
 * folders. Most tests take a row of layout items, have Layout build them on disk, call one
 * function of the shows folder code and compare the result with the row. The import tests also
 * take a snapshot of the source before and after, to show that it was left alone and copied whole.
 * Where an expected text belongs to the loader or the unpacker, the row holds a marker and the
 * test asks that code for the text at run time. The last test runs imports on a second thread
 * during scans and loads.
 */
#include "kmtest.h"

#include "show/loadshow.h"
#include "show/showunpack.h"
#include "ui/uicore/showsfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace km::ui;

namespace {

// Giving shows one and the same time leaves the name to decide their order.
// listKeepsFirstSixtyByName() counts its own times up from here.
constexpr time_t kSameTime = 1700000000;

// A show that the loader opens, with the given number of songs; no title member when title is
// null.
QByteArray showBundle(const QString &title, int songs)
{
    // The text is put together as JSON by hand and the title goes in unescaped, so a row's title
    // must hold no quote or backslash.
    QString text = QStringLiteral(R"({"format_version": 1,)");
    // Null and blank differ: a null title leaves the member out, while a title of blanks is
    // written, so that both ways to the folder name can be tested.
    if (!title.isNull())
        text += QStringLiteral(R"("title": "%1",)").arg(title);
    text += QStringLiteral(R"("rig": {"fixtures": [{"fixture_id": "dim1", "profile_id": "dimmer", "label": "Dimmer 1",)"
                           R"("universe": 1, "address": 1, "groups": ["all"]}]},)"
                           R"("profiles": [{"profile_id": "dimmer", "name": "Dimmer", "channels": ["dim"]}],)"
                           R"("looks": [{"look_id": "full", "name": "Full", "states": {"all": {"intensity": 1}}}],)"
                           R"("songs": [)");
    // The comma goes before every song but the first, so the list is valid JSON for 0, 1 or 2
    // songs. With i = 0 the song is s1, "Song 1", song_select 1.
    for (int i = 0; i < songs; ++i)
        text += QStringLiteral(R"(%1{"song_id": "s%2", "title": "Song %2", "song_select": %2, "cues": [{"look_id": "full"}]})")
                    .arg(i ? QStringLiteral(",") : QString())
                    .arg(i + 1);
    return (text + QStringLiteral("]}")).toUtf8();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // Parent folders are made on the way, so a row may name a deep path without a dir: item. If
    // that fails, the open below fails and reports it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool setTime(const QString &path, time_t seconds)
{
    // The first entry is the access time, the second the modification time. AT_SYMLINK_NOFOLLOW
    // makes a link's own time change, not its target's.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Every file, folder and link under root by relative path: bytes, "<folder>" or "-> target".
QMap<QString, QByteArray> snapshot(const QString &root)
{
    // If root is a plain file or is not there, the iterator finds nothing and the map is empty.
    // That is why import() compares a picked file's bytes separately.
    QMap<QString, QByteArray> tree;
    // Hidden and System bring in dot files and dangling links, which a plain listing would leave
    // out. Links to folders are listed but not entered, so a link loop cannot keep this going.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(path);
        // Links are tested first because isDir() follows them and would report a link to a folder
        // as a folder.
        if (info.isSymLink()) {
            tree.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            tree.insert(relative, "<folder>");
        } else {
            QFile file(path);
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

QStringList topLevel(const QString &folder)
{
    // Names are sorted with letter case counting, character by character, so "Tour (10)" comes
    // before "Tour (2)". Expected lists have to be in that order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A temporary root and a small language for laying out shows in it, one item a line:
//   show:REL[=Title]  a show folder (songs: 1, or "show2:" for 2, "show0:" for none)
//   file:REL=text     a file          dir:REL    a folder       link:REL=target  a link
//   zip:REL=FOLDER    `zip -r` of FOLDER's contents into REL
//   taken:REL         REL and "REL (2)" .. "REL (499)" as empty folders
// Every show, and every file named *.obshow, gets the same modification time at the end.
struct Layout {
    // Declared before root, whose initialiser reads dir.path(). The folder and all that was laid
    // out in it go away with the Layout.
    QTemporaryDir dir;
    QString root = dir.path();

    // An empty path stays empty instead of becoming the root, so a row can stand for "no shows
    // folder" or "no resulting folder" with "".
    QString at(const QString &relative) const { return relative.isEmpty() ? QString() : root + QLatin1Char('/') + relative; }

    // Items are carried out in order, so a zip: item must follow the items that make the folder it
    // packs and the folder it is written to. The first failure ends the work and puts its reason
    // in why.
    bool make(const QStringList &items, QString *why)
    {
        QStringList timed;
        for (const QString &item : items) {
            // The first colon ends the kind and the first equals sign ends the path; later ones
            // belong to the value. So "file:Broken/bundle.json={"title": " writes {"title": ,
            // colon included.
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            const QString kind = item.left(colon);
            const QString rest = item.mid(colon + 1);
            const qsizetype equals = rest.indexOf(QLatin1Char('='));
            const QString relative = equals < 0 ? rest : rest.left(equals);
            // Without an equals sign the value is null, which showBundle() takes as no title
            // member at all.
            const QString value = equals < 0 ? QString() : rest.mid(equals + 1);
            const QString path = at(relative);
            bool ok = true;
            if (kind.startsWith(QLatin1String("show"))) {
                const int songs = kind == QLatin1String("show0") ? 0 : kind == QLatin1String("show2") ? 2 : 1;
                ok = writeFile(path + QStringLiteral("/bundle.json"), showBundle(value, songs));
                timed << path;
            } else if (kind == QLatin1String("file")) {
                ok = writeFile(path, value.toUtf8());
                // Letter case is ignored, so LOUD.OBSHOW gets the common time as well.
                if (path.endsWith(QLatin1String(".obshow"), Qt::CaseInsensitive))
                    timed << path;
            } else if (kind == QLatin1String("dir")) {
                ok = QDir().mkpath(path);
            } else if (kind == QLatin1String("link")) {
                QDir().mkpath(QFileInfo(path).path());
                // The target is used exactly as written: a relative one counts from the link's own
                // folder, and it need not exist. The dangling links and loops of the import rows
                // rely on this.
                ok = ::symlink(QFile::encodeName(value).constData(), QFile::encodeName(path).constData()) == 0;
            } else if (kind == QLatin1String("zip")) {
                const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
                // A missing zip program fails the test that asked for it with this text, as
                // callers pass the result to QVERIFY2.
                if (zip.isEmpty()) {
                    *why = QStringLiteral("zip is not installed");
                    return false;
                }
                QProcess process;
                // Packing "." from inside the folder puts bundle.json at the top of the archive,
                // not under a folder name.
                process.setWorkingDirectory(at(value));
                process.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), path, QStringLiteral(".")});
                ok = process.waitForFinished(30000) && process.exitCode() == 0;
                timed << path;
            } else if (kind == QLatin1String("taken")) {
                ok = QDir().mkpath(path);
                // Together with the plain name this takes 499 names, "Tour" and "Tour (2)" to
                // "Tour (499)", after which freeName() is expected to give up.
                for (int n = 2; n <= 499 && ok; ++n)
                    ok = QDir().mkpath(QStringLiteral("%1 (%2)").arg(path).arg(n));
            } else {
                ok = false;
            }
            if (!ok) {
                *why = QStringLiteral("cannot lay out %1").arg(item);
                return false;
            }
        }
        // Times are set last because adding an entry to a folder renews its modification time.
        // Making Outer/Inner after Outer would otherwise leave Outer with a later time.
        for (const QString &path : std::as_const(timed))
            setTime(path, kSameTime);
        return true;
    }
};

QStringList rows(const QList<ShowEntry> &entries)
{
    // Name and subtitle are joined into one string per show, so a failed comparison prints
    // readable rows.
    QStringList out;
    for (const ShowEntry &entry : entries)
        out << entry.name + QLatin1Char('|') + showSubtitle(entry);
    return out;
}

} // namespace

class TestShowsFolder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void entry_data();
    void entry();
    void list_data();
    void list();
    void listKeepsFirstSixtyByName();
    void freeName_data();
    void freeName();
    void import_data();
    void import();
    void importOnWorkerThread();

private:
    QTemporaryDir m_home;
};

// Nothing here may reach the real per-user folders.
void TestShowsFolder::initTestCase()
{
    // Qt Test runs this before the other slots, so the variables are in place before a show is
    // loaded. The folders lie in m_home, which lasts as long as the test object.
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("cache"))));
}

void TestShowsFolder::entry_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("subtitle"); // "=loader": the loader's own first message
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("oneFile");
    QTest::addColumn<int>("songs");

    // Blanks around a title are dropped, and the songs are counted with a plural.
    QTest::newRow("titled") << QStringList{"show2:Tour=  Summer Tour "} << "Tour" << "Summer Tour" << "2 songs" << true << false << 2;
    QTest::newRow("one song, no title") << QStringList{"show:Untitled"} << "Untitled" << "Untitled" << "1 song" << true << false << 1;
    // A title of nothing but blanks counts as none, so the folder's name is used.
    QTest::newRow("title of blanks") << QStringList{"show:Blank=   "} << "Blank" << "Blank" << "1 song" << true << false << 1;
    // A show without songs still opens; the subtitle just says so.
    QTest::newRow("no songs") << QStringList{"show0:Quiet=Quiet"} << "Quiet" << "Quiet" << "no songs in it" << true << false << 0;
    // Not a zip at all: unpacking it would fail, so it was not unpacked.
    QTest::newRow("show file") << QStringList{"file:Gig.obshow=not a zip"} << "Gig.obshow" << "Gig"
                               << "a show in one file, ready to load" << true << true << 0;
    // The ending is recognised in any letter case and cut off the name.
    QTest::newRow("show file in capitals") << QStringList{"file:LOUD.OBSHOW=x"} << "LOUD.OBSHOW" << "LOUD"
                                           << "a show in one file, ready to load" << true << true << 0;
    QTest::newRow("gone") << QStringList{} << "Gone" << "Gone" << "that folder is not there any more" << false << false << 0;
    QTest::newRow("no bundle.json") << QStringList{"dir:Empty"} << "Empty" << "Empty" << "no show in this folder" << false << false << 0;
    // bundle.json must lie directly in the folder; one further down does not make the outer folder
    // a show.
    QTest::newRow("bundle.json in a sub-folder only") << QStringList{"show:Outer/Inner"} << "Outer" << "Outer"
                                                      << "no show in this folder" << false << false << 0;
    // The file stops in the middle of its JSON, so the subtitle is expected to be whatever the
    // loader says about it.
    QTest::newRow("broken bundle") << QStringList{"file:Broken/bundle.json={\"title\": "} << "Broken" << "Broken"
                                   << "=loader" << false << false << 0;
}

void TestShowsFolder::entry()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    Layout made;
    QString why;
    QVERIFY2(made.make(layout, &why), qPrintable(why));

    const ShowEntry read = readShowEntry(made.at(path));
    QTEST(read.name, "name");
    QFETCH(QString, subtitle);
    if (subtitle == QLatin1String("=loader")) {
        const km::LoadedShow loaded = km::loadShow(made.at(path));
        // Makes sure that the loader really refuses the folder and gives a reason, as
        // messages.first() needs an entry.
        QVERIFY(!loaded.ok && !loaded.messages.isEmpty());
        subtitle = loaded.messages.first();
    }
    QCOMPARE(showSubtitle(read), subtitle);
    QTEST(read.opens, "opens");
    QTEST(read.oneFile, "oneFile");
    QTEST(int(read.songs), "songs");
    QCOMPARE(read.folder, made.at(path));
    // A problem text is there exactly when the show does not open.
    QCOMPARE(read.problem.isEmpty(), read.opens);
}

void TestShowsFolder::list_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("scanned");
    QTest::addColumn<QStringList>("expected"); // name|subtitle, in order

    QTest::newRow("show file beside a show folder")
        << QStringList{"file:Shows/Gig.obshow=not a zip", "show2:Shows/Tour=Tour"} << QStringList{"Shows"}
        << QStringList{"Gig|a show in one file, ready to load", "Tour|2 songs"};
    // By plain character codes "Beta" would come before "alpha", as capitals sort first.
    QTest::newRow("equal times by name ignoring case")
        << QStringList{"show:Shows/Beta", "show:Shows/alpha"} << QStringList{"Shows"} << QStringList{"alpha|1 song", "Beta|1 song"};
    // The order follows the name shown, not the folder: "Named" comes first because its title is
    // "A Title".
    QTest::newRow("no title and a title of blanks by folder name")
        << QStringList{"show:Shows/Plain", "show:Shows/Blank=  ", "show:Shows/Named=A Title"} << QStringList{"Shows"}
        << QStringList{"A Title|1 song", "Blank|1 song", "Plain|1 song"};
    // When the scanned folder is a show itself, the shows inside it are not listed.
    QTest::newRow("a scanned show folder lists alone")
        << QStringList{"show:Outer=Outer", "show:Outer/Inner=Inner", "file:Outer/Packed.obshow=x"} << QStringList{"Outer"}
        << QStringList{"Outer|1 song"};
    // "Shows/../Shows/Tour" is another spelling of a folder that scanning Shows has already found,
    // so it adds no second row.
    QTest::newRow("one show reached twice")
        << QStringList{"show:Shows/Tour=Tour"} << QStringList{"Shows", " Shows/Tour ", "Shows/../Shows/Tour"}
        << QStringList{"Tour|1 song"};
    // The link and the folder lead to the same place, which counts once.
    QTest::newRow("one show reached through a link")
        << QStringList{"show:Shows/Tour=Tour", "link:Loaded=Shows/Tour"} << QStringList{"Shows", "Loaded"}
        << QStringList{"Tour|1 song"};
    // Names differing in case are separate shows, even when each is also scanned directly. The row
    // needs a file system that tells the two apart.
    QTest::newRow("Gig and gig are two shows")
        << QStringList{"show:Shows/Gig=Gig upstairs", "show:Shows/gig=gig downstairs"}
        << QStringList{"Shows", "Shows/Gig", "Shows/gig"} << QStringList{"gig downstairs|1 song", "Gig upstairs|1 song"};
    // Blank and missing places are passed over, and hidden entries are left out. A show file named
    // as a place to scan adds nothing beside the row that Shows gives for it.
    QTest::newRow("what is not a show is not listed")
        << QStringList{"show:Shows/Tour=Tour", "dir:Shows/Notes", "file:Shows/readme.txt=x", "show:Shows/.Hidden=Hidden",
                       "file:Shows/.old.obshow=x", "file:Shows/Gig.obshow=x"}
        << QStringList{"", "  ", "Nowhere", "Shows/Gig.obshow", "Shows"}
        << QStringList{"Gig|a show in one file, ready to load", "Tour|1 song"};
    // "[]" is valid JSON but not an object. The show stays in the list, with the loader's message
    // as its subtitle.
    QTest::newRow("broken show listed with its problem")
        << QStringList{"file:Shows/Broken/bundle.json=[]"} << QStringList{"Shows"}
        << QStringList{"Broken|=loader"};
}

void TestShowsFolder::list()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, scanned);
    QFETCH(QStringList, expected);
    Layout made;
    QString why;
    QVERIFY2(made.make(layout, &why), qPrintable(why));
    QStringList paths;
    // Blank entries are passed on as they are; with the root put in front they would name a real
    // folder.
    for (const QString &relative : std::as_const(scanned))
        paths << (relative.trimmed().isEmpty() ? relative : made.root + QLatin1Char('/') + relative);
    for (QString &row : expected) {
        // Swaps the marker for the loader's first message. The show is looked up as Shows/ plus
        // the name before the bar, so such a row must have no title of its own.
        if (row.endsWith(QLatin1String("|=loader"))) {
            const QString name = row.section(QLatin1Char('|'), 0, 0);
            row = name + QLatin1Char('|') + km::loadShow(made.at(QStringLiteral("Shows/") + name)).messages.value(0);
        }
    }
    QCOMPARE(rows(scanShows(paths)), expected);
}

// 70 show folders: the first 60 by name are read, then they are sorted newest first; the
// times are shuffled so that the 60 newest are a different set.
void TestShowsFolder::listKeepsFirstSixtyByName()
{
    Layout made;
    QString why;
    QList<std::pair<time_t, QString>> firstSixty;
    for (int i = 0; i < 70; ++i) {
        // Padding to two digits makes the order by name the order by number: "Show 09" comes
        // before "Show 10".
        const QString name = QStringLiteral("Show %1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY2(made.make({QStringLiteral("show:Shows/") + name}, &why), qPrintable(why));
        // 37 and 70 share no factor, so the 70 times are all different: i = 0, 1, 2 give offsets
        // 0, 37, 4. Show 60 gets 50 and is newer than many of the first sixty, yet must not
        // appear, while Show 00 is the oldest and must.
        const time_t when = kSameTime + (i * 37) % 70;
        // This must come after make(), which ends by giving the folder the common time.
        QVERIFY(setTime(made.at(QStringLiteral("Shows/") + name), when));
        if (i < 60)
            firstSixty.append({when, name});
    }
    // No two times are equal, so the order is fixed. Show 17, with offset 69, comes first.
    std::sort(firstSixty.begin(), firstSixty.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList expected;
    for (const auto &[when, name] : firstSixty)
        expected << name;

    QStringList listed;
    const QList<ShowEntry> entries = scanShows({made.at(QStringLiteral("Shows"))});
    // The shows have no title, so entry.name is the folder name gathered in expected.
    for (const ShowEntry &entry : entries)
        listed << entry.name;
    QCOMPARE(listed, expected);
}

void TestShowsFolder::freeName_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringList{} << "Tour" << "" << "Tour";
    QTest::newRow("taken") << QStringList{"dir:Tour"} << "Tour" << "" << "Tour (2)";
    QTest::newRow("two taken") << QStringList{"dir:Tour", "dir:Tour (2)"} << "Tour" << "" << "Tour (3)";
    // The lowest free number is taken, even with higher ones in use.
    QTest::newRow("a gap") << QStringList{"dir:Tour", "dir:Tour (3)"} << "Tour" << "" << "Tour (2)";
    // The number goes between the base and the suffix, so the file keeps its ending.
    QTest::newRow("with a suffix") << QStringList{"file:Tour.obshow=x"} << "Tour" << ".obshow" << "Tour (2).obshow";
    QTest::newRow("other letter case is free") << QStringList{"dir:tour"} << "Tour" << "" << "Tour";
    // A check that follows links would call this name free, since the target is missing, but the
    // link itself occupies it.
    QTest::newRow("a dangling link holds its name") << QStringList{"link:Tour=nowhere"} << "Tour" << "" << "Tour (2)";
    // With all 499 names gone the answer is an empty string.
    QTest::newRow("all taken") << QStringList{"taken:Tour"} << "Tour" << "" << "";
}

void TestShowsFolder::freeName()
{
    QFETCH(QStringList, layout);
    Layout made;
    QString why;
    QVERIFY2(made.make(layout, &why), qPrintable(why));
    QFETCH(QString, base);
    QFETCH(QString, suffix);
    // Qualified because the test slot of the same name hides the function inside this class.
    QTEST(km::ui::freeName(made.root, base, suffix), "expected");
}

void TestShowsFolder::import_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");   // %root% stands for the temporary root; "=unzip" for the unpacker's problem
    QTest::addColumn<QString>("folder");    // relative; empty on failure
    QTest::addColumn<QStringList>("after"); // the shows folder's entries afterwards

    // The same show twice, as a folder and packed as one file. The zip is made before a row's own
    // items are added, so links and deep folders added there are in the folder alone.
    const QStringList tour{"show2:Stick/Tour=Tour", "file:Stick/Tour/assets/intro.txt=lights up",
                           "zip:Stick/Tour.obshow=Stick/Tour"};
    const QString notAShow = QStringLiteral("That is not a show: a show is a .obshow file, or a folder with bundle.json in it.");
    const QString nowhere = QStringLiteral("This machine has nowhere to keep shows.");

    QTest::newRow("first import of a show file") << tour << "Stick/Tour.obshow" << "Shows" << true << "Brought in Tour."
                                                 << "Shows/Tour" << QStringList{"Tour"};
    // The number belongs to the folder alone; the message still calls the show Tour.
    QTest::newRow("second lands in Tour (2)") << tour + QStringList{"show:Shows/Tour=Tour"} << "Stick/Tour.obshow" << "Shows"
                                              << true << "Brought in Tour." << "Shows/Tour (2)" << QStringList{"Tour", "Tour (2)"};
    QTest::newRow("Tour and Tour (2) taken") << tour + QStringList{"show:Shows/Tour=Tour", "dir:Shows/Tour (2)"}
                                             << "Stick/Tour.obshow" << "Shows" << true << "Brought in Tour."
                                             << "Shows/Tour (3)" << QStringList{"Tour", "Tour (2)", "Tour (3)"};
    // The blanks around the path are passed on to importShow(), which has to cope with them.
    QTest::newRow("a show folder copied whole") << tour << " Stick/Tour " << "Shows" << true << "Brought in Tour."
                                                << "Shows/Tour" << QStringList{"Tour"};
    // A show that lies in the shows folder already is reported as a success with its own path, and
    // no "Tour (2)" appears.
    QTest::newRow("already here") << QStringList{"show:Shows/Tour=Tour"} << "Shows/Tour" << "Shows" << true
                                  << "Tour is already here." << "Shows/Tour" << QStringList{"Tour"};
    // A show file in the shows folder stays packed, and the result names the file itself. The
    // slash at the end of "Shows/" makes no difference.
    QTest::newRow("show file already here") << QStringList{"show:Stick/Tour=Tour", "dir:Shows", "zip:Shows/Tour.obshow=Stick/Tour"}
                                            << "Shows/Tour.obshow" << "Shows/" << true << "Tour is already here."
                                            << "Shows/Tour.obshow" << QStringList{"Tour.obshow"};
    // "shows" and "Shows" differ in case, so the show counts as coming from elsewhere and is
    // copied.
    QTest::newRow("shows beside Shows is another folder") << QStringList{"show:shows/Tour=Tour", "dir:Shows"} << "shows/Tour"
                                                          << "Shows" << true << "Brought in Tour." << "Shows/Tour"
                                                          << QStringList{"Tour"};
    QStringList allTaken{QStringLiteral("Tour")};
    for (int n = 2; n <= 499; ++n)
        allTaken << QStringLiteral("Tour (%1)").arg(n);
    // Sorted as text to match topLevel(), which puts "Tour (10)" before "Tour (2)".
    allTaken.sort();
    // The list afterwards equals the one laid out, so the failed import left nothing behind.
    QTest::newRow("no free name") << tour + QStringList{"taken:Shows/Tour"} << "Stick/Tour" << "Shows" << false
                                  << "there is no free name left for it" << "" << allTaken;
    QTest::newRow("not a show") << QStringList{"dir:Stick/Empty", "dir:Shows"} << "Stick/Empty" << "Shows" << false
                                << notAShow << "" << QStringList{};
    QTest::newRow("not a show: blanks") << QStringList{"dir:Shows"} << "  " << "Shows" << false << notAShow << ""
                                        << QStringList{};
    QTest::newRow("no shows folder") << tour << "Stick/Tour" << "" << false << nowhere << "" << QStringList{};
    // Plain is a file, so no folder can be made under it.
    QTest::newRow("shows folder under a file") << tour + QStringList{"file:Plain=x"} << "Stick/Tour" << "Plain/Shows"
                                               << false << nowhere << "" << QStringList{};
    // The unpacker's own problem is the message, and the shows folder is empty afterwards.
    QTest::newRow("show file that will not unpack") << QStringList{"file:Stick/Tour.obshow=not a zip", "dir:Shows"}
                                                    << "Stick/Tour.obshow" << "Shows" << false << "=unzip" << ""
                                                    << QStringList{};
    // A link whose target is missing fails the whole import. The message names the link, and the
    // part already copied must be gone.
    QTest::newRow("dangling link half-way") << tour + QStringList{"link:Stick/Tour/assets/zz/gone.png=nowhere.png", "dir:Shows"}
                                            << "Stick/Tour" << "Shows" << false
                                            << "cannot copy '%root%/Stick/Tour/assets/zz/gone.png'" << "" << QStringList{};
    // The copy would land inside the folder being copied, so it is refused with the source itself
    // named.
    QTest::newRow("shows folder inside the source") << tour + QStringList{"dir:Stick/Tour/Shows"} << "Stick/Tour"
                                                    << "Stick/Tour/Shows" << false << "cannot copy '%root%/Stick/Tour'"
                                                    << "" << QStringList{};
    // From assets, ".." leads back to Stick/Tour, so following the link would go round without
    // end.
    QTest::newRow("link loop") << tour + QStringList{"link:Stick/Tour/assets/loop=..", "dir:Shows"} << "Stick/Tour" << "Shows"
                               << false << "cannot copy '%root%/Stick/Tour/assets/loop'" << "" << QStringList{};
    // From Stick/Tour, "../../Shows" is the shows folder. Through the link, the folder being made
    // turns up inside the source as more/Tour, and the message names it there.
    QTest::newRow("link into the shows folder") << tour + QStringList{"link:Stick/Tour/more=../../Shows", "dir:Shows"}
                                                << "Stick/Tour" << "Shows" << false
                                                << "cannot copy '%root%/Stick/Tour/more/Tour'" << "" << QStringList{};
    // The edge of the depth limit: 32 nested folders below the show are copied, the 33rd is
    // refused. The next row adds one more "/d" and expects that folder in the message.
    const QString deep32 = QStringLiteral("/d").repeated(32);
    QTest::newRow("32 folders deep") << tour + QStringList{"file:Stick/Tour" + deep32 + "/end.txt=x", "dir:Shows"}
                                     << "Stick/Tour" << "Shows" << true << "Brought in Tour." << "Shows/Tour"
                                     << QStringList{"Tour"};
    QTest::newRow("33 folders deep") << tour + QStringList{"file:Stick/Tour" + deep32 + "/d/end.txt=x", "dir:Shows"}
                                     << "Stick/Tour" << "Shows" << false
                                     << "cannot copy '%root%/Stick/Tour" + deep32 + "/d'" << "" << QStringList{};
}

void TestShowsFolder::import()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, picked);
    QFETCH(QString, shows);
    QFETCH(QString, message);
    QFETCH(QString, folder);
    Layout made;
    QString why;
    QVERIFY2(made.make(layout, &why), qPrintable(why));
    // Only the path between the blanks is replaced, so " Stick/Tour " becomes the full path with
    // its blanks still around it.
    const QString source = picked.trimmed().isEmpty() ? picked : QString(picked).replace(picked.trimmed(), made.at(picked.trimmed()));
    const QString showsFolder = made.at(shows);
    // Taken before the import, for comparing with the source and with the copy afterwards. For a
    // picked file it is empty, so the file's bytes are kept as well.
    const QMap<QString, QByteArray> before = snapshot(made.at(picked.trimmed()));
    const bool sourceIsFile = QFileInfo(made.at(picked.trimmed())).isFile();
    QByteArray fileBefore;
    if (sourceIsFile) {
        QFile file(made.at(picked.trimmed()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        fileBefore = file.readAll();
    }

    const ImportResult result = importShow(source, showsFolder);

    if (message == QLatin1String("=unzip")) {
        QTemporaryDir scratch;
        // Unpacks the same file into a scratch folder to learn the message that importShow() is
        // expected to pass on.
        message = km::unzipShow(made.at(picked), scratch.filePath(QStringLiteral("x"))).value(0);
        QVERIFY(!message.isEmpty());
    }
    // The temporary root is not known when the table is filled, so its place in the message is
    // filled in here.
    QCOMPARE(result.message, message.replace(QLatin1String("%root%"), made.root));
    QTEST(result.ok, "ok");
    QCOMPARE(result.folder, made.at(folder));
    // Every import that succeeds is of a show called Tour; a failed one gives no name.
    QCOMPARE(result.name, result.ok ? QStringLiteral("Tour") : QString());
    // The rows with no shows folder, or one that cannot be made, have nothing to list.
    if (!showsFolder.isEmpty() && QFileInfo(showsFolder).isDir())
        QTEST(topLevel(showsFolder), "after");

    // The source is never touched, and a copied folder is the source byte for byte.
    QCOMPARE(snapshot(made.at(picked.trimmed())), before);
    if (sourceIsFile) {
        QFile file(made.at(picked.trimmed()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), fileBefore);
    } else if (result.ok && !result.message.endsWith(QLatin1String("already here."))) {
        // Left out for "already here", where the result is the source itself. For a picked file
        // the branch above applies, as an unpacked folder cannot be compared with the archive's
        // bytes.
        QCOMPARE(snapshot(result.folder), before);
    }
    if (result.ok)
        QVERIFY(readShowEntry(result.folder).opens);
}

// The screens import on a worker thread while the main thread lists and loads the same shows.
void TestShowsFolder::importOnWorkerThread()
{
    Layout made;
    QString why;
    // Gig is loaded during the imports but is not imported itself, so it must open at any moment.
    // The two forms of Tour are read by both threads at once.
    QVERIFY2(made.make({"show2:Stick/Tour=Tour", "zip:Stick/Tour.obshow=Stick/Tour", "show:Shows/Gig=Gig"}, &why),
             qPrintable(why));
    const QString shows = made.at(QStringLiteral("Shows"));
    QList<ImportResult> results;
    // The lambda holds references to locals of this function, so the thread has to end before they
    // go. Only the worker touches results while it runs.
    QThread *worker = QThread::create([&] {
        for (int i = 0; i < 3; ++i) {
            results << importShow(made.at(QStringLiteral("Stick/Tour.obshow")), shows);
            results << importShow(made.at(QStringLiteral("Stick/Tour")), shows);
        }
    });
    worker->start();
    int scans = 0;
    // At least three rounds are made even when the worker is done early.
    while (!worker->isFinished() || scans < 3) {
        // The returned list is not looked at, since how many imports are finished at this point
        // depends on timing.
        scanShows({shows, made.at(QStringLiteral("Stick"))});
        QVERIFY(km::loadShow(made.at(QStringLiteral("Shows/Gig"))).ok);
        QVERIFY(km::loadShow(made.at(QStringLiteral("Stick/Tour.obshow"))).ok);
        ++scans;
    }
    // results may be read only after this wait, which gives the worker up to a minute.
    QVERIFY(worker->wait(60000));
    delete worker;

    // Three rounds with two imports each, one from the file and one from the folder.
    QCOMPARE(results.size(), 6);
    for (const ImportResult &result : std::as_const(results))
        QVERIFY2(result.ok, qPrintable(result.message));
    // Gig and six imports, each in a folder of its own: Tour and Tour (2) to Tour (6).
    QCOMPARE(scanShows({shows}).size(), 7);
}

KM_TEST(TestShowsFolder, "tst_showsfolder")

#include "tst_showsfolder.moc"
