/*
 * Builds the eight rows of a show check, each with a health word, a headline and a sentence of
 * detail. buildShowCheck reads the health document once into HealthFacts, creates the rows in a
 * fixed order and passes each to its own check function, which fills it from the first condition
 * that holds. The order of those conditions therefore decides which problem is shown when several
 * apply. showCheckList turns the finished rows into variant maps. The work is done on the input
 * alone, except that the files row looks at the disk when the caller supplies no probe result.
 */
#include "stageshowcheck.h"

#include "stagestatus.h"

#include "show/show.h"
#include "stage/enginepack.h"
#include "show/showfolderpath.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace km::ui {

namespace {

// The stage app interface this player speaks.
constexpr int kApiVersion = 1;

// Shared by the engine, app and pages rows, so they give the same reason. The string is static,
// which keeps the returned reference valid.
const QString &noStageApp()
{
    static const QString words = QStringLiteral("This show carries no Stage App.");
    return words;
}

// Writes the verdict and leaves key and label as row() made them.
void set(ShowCheckRow &row, Health health, const QString &headline, const QString &detail)
{
    row.health = healthWord(health);
    row.headline = headline;
    row.detail = detail;
}

// Keeps the order of first appearance and drops empty names, so callers can pass optional fields
// unchecked.
void addOnce(QStringList &list, const QString &name)
{
    if (!name.isEmpty() && !list.contains(name))
        list.append(name);
}

// A null show counts as having no app. checkApp relies on this before it dereferences in.show.
bool hasStageApp(const ShowCheckInput &in) { return in.show && in.show->stageApp.present; }

// What the rows read of the bus's health document; absent or mistyped members give these
// defaults.
struct HealthFacts {
    bool helperUp = false;
    QString helperEngine;
    int restarts = 0;
    QString helperDetail;
    bool pageReady = false;
    int pageErrors = 0;
    bool midiOpen = false;
    int controlChannel = 0;
    int learned = 0;
    bool listening = false;
    int devices = 0;
    int clients = 0;
    int port = 0;
    bool relayConnected = false;
    QString session;
    int rttMs = 0;
    int slotCount = 0;
    // -1 means no slot. 0 has to stay distinct from it, because checkWall accepts 0 as a real
    // slot.
    int slot = -1;
    bool wallVisible = false;
};

// The one place that knows the member names of the health document. Wrong or missing members
// become defaults here, so the check functions need no handling of their own for them.
HealthFacts readHealth(const km::StageJson &health)
{
    HealthFacts facts;
    const km::StageJson &helper = health.value(QStringLiteral("helper"));
    facts.helperUp = helper.value(QStringLiteral("up")).toBool(false);
    facts.helperEngine = helper.value(QStringLiteral("engine")).toString();
    facts.restarts = helper.value(QStringLiteral("restarts")).toInt(0);
    // The fallback sentence is what checkEngine shows under "Not running" when the helper gave no
    // reason.
    facts.helperDetail = helper.value(QStringLiteral("detail"))
                             .toString(QStringLiteral("The engine pack is installed and the helper is not up."));
    const km::StageJson &page = health.value(QStringLiteral("page"));
    facts.pageReady = page.value(QStringLiteral("ready")).toBool(false);
    facts.pageErrors = page.value(QStringLiteral("errors")).toInt(0);
    const km::StageJson &midi = health.value(QStringLiteral("midi"));
    facts.midiOpen = midi.value(QStringLiteral("open")).toBool(false);
    facts.controlChannel = midi.value(QStringLiteral("control_channel")).toInt(0);
    facts.learned = midi.value(QStringLiteral("learned")).toInt(0);
    const km::StageJson &remote = health.value(QStringLiteral("remote"));
    facts.listening = remote.value(QStringLiteral("listening")).toBool(false);
    facts.devices = remote.value(QStringLiteral("devices")).toInt(0);
    facts.clients = remote.value(QStringLiteral("clients")).toInt(0);
    facts.port = remote.value(QStringLiteral("port")).toInt(0);
    const km::StageJson &relay = health.value(QStringLiteral("relay"));
    facts.relayConnected = relay.value(QStringLiteral("connected")).toBool(false);
    facts.session = relay.value(QStringLiteral("session")).toString();
    facts.rttMs = relay.value(QStringLiteral("rtt_ms")).toInt(0);
    const km::StageJson &wall = health.value(QStringLiteral("wall"));
    facts.slotCount = wall.value(QStringLiteral("slots")).toInt(0);
    facts.slot = wall.value(QStringLiteral("slot")).toInt(-1);
    facts.wallVisible = wall.value(QStringLiteral("visible")).toBool(false);
    return facts;
}

// A helper that is up wins, whatever enginePhase says. The loading and starting phases must be
// tested before the enginePackFound branch, or an ordinary start would show as "Not running". An
// "absent" phase whose detail is just the not-installed text is passed on to the last two
// branches, which decide by whether a pack or an engine name is known.
void checkEngine(ShowCheckRow &row, const ShowCheckInput &in, const HealthFacts &h)
{
    if (!hasStageApp(in)) {
        set(row, Health::Waiting, QStringLiteral("Not needed"), noStageApp());
    } else if (h.helperUp) {
        QString detail = h.helperEngine.isEmpty() ? QStringLiteral("The page engine is up.")
                                                  : QStringLiteral("%1 is drawing the page.").arg(h.helperEngine);
        // Added only after a restart; one restart reads "It has restarted 1 time tonight."
        if (h.restarts > 0)
            detail += QStringLiteral(" It has restarted %1 tonight.")
                          .arg(countWords(h.restarts, QStringLiteral("time"), QStringLiteral("times")));
        set(row, Health::Good, QStringLiteral("Running"), detail);
    } else if (in.enginePhase == QLatin1String("loading") || in.enginePhase == QLatin1String("starting")) {
        // The first moments of every start: the helper has not answered yet, or its engine is
        // on its way up. Nothing is known to be wrong.
        set(row, Health::Waiting, QStringLiteral("Starting"), QStringLiteral("The page engine is on its way up."));
    } else if (in.enginePhase == QLatin1String("absent") && !in.engineDetail.isEmpty()
               && in.engineDetail != km::engineNotInstalledDetail()) {
        // The helper found its pack and would not start it; its own reason says why.
        set(row, Health::Trouble, QStringLiteral("Not started"),
            QStringLiteral("The engine pack is installed, but the engine was not started: %1.").arg(in.engineDetail));
    } else if (in.enginePackFound || !in.engineName.isEmpty()) {
        set(row, Health::Trouble, QStringLiteral("Not running"), h.helperDetail);
    } else {
        set(row, Health::Trouble, QStringLiteral("Not installed"),
            QStringLiteral("This show wants a page engine. Install the engine pack beside the player."));
    }
}

// Tests run from the outside in: folder and files, then the manifest, then the interface version.
// The manifest's own error is thus shown only once the files are known to be there.
void checkApp(ShowCheckRow &row, const ShowCheckInput &in)
{
    if (!hasStageApp(in)) {
        set(row, Health::Waiting, QStringLiteral("None"), noStageApp());
        return;
    }
    const km::StageAppInfo &app = in.show->stageApp;
    if (!in.appFolderValid || !in.appFolderExists || !in.appHasIndexHtml || !in.appHasManifestJson) {
        set(row, Health::Trouble, QStringLiteral("Not there"),
            QStringLiteral("The app folder is missing its index.html or its manifest.json. Export the show again."));
    } else if (!in.manifest.ok) {
        set(row, Health::Trouble, QStringLiteral("Will not read"), in.manifest.error);
    } else if (app.apiVersion > kApiVersion) {
        set(row, Health::Trouble, QStringLiteral("Too new"),
            QStringLiteral("This app was written for a newer Kelmarra. Update the player."));
    } else {
        // The headline takes the first name that is not empty: the manifest's, then the one stored
        // in the show, then the app id.
        QString name = in.manifest.name;
        if (name.isEmpty())
            name = app.name;
        if (name.isEmpty())
            name = app.id;
        // With version "1.2" and three pages in the manifest, the detail reads "1.2, 3 pages."
        const QString pages =
            countWords(int(in.manifest.pages.size()), QStringLiteral("page"), QStringLiteral("pages"));
        set(row, Health::Good, name, QStringLiteral("%1, %2.").arg(app.version, pages));
    }
}

void checkFiles(ShowCheckRow &row, const ShowCheckInput &in)
{
    if (!in.show || in.showFolder.isEmpty()) {
        set(row, Health::Waiting, QStringLiteral("No show"), QStringLiteral("Load a show on the Shows screen."));
        return;
    }
    // A caller that has already probed passes its result in and spares the disk here. Otherwise
    // the probe runs during this call, with one existence test for most of the files listed.
    const ShowFileProbe files = in.filesProbed ? in.files : probeShowFiles(*in.show, in.showFolder);
    // The count in the good case covers the media files only; the app's two files are checked but
    // not counted. With five missing, the headline says "5 missing" and the detail lists the first
    // three.
    if (files.missing.isEmpty()) {
        set(row, Health::Good, QStringLiteral("All here"),
            QStringLiteral("%1 the show plays, and the app's own files.")
                .arg(countWords(files.played, QStringLiteral("file"), QStringLiteral("files"))));
        return;
    }
    set(row, Health::Trouble, QStringLiteral("%1 missing").arg(files.missing.size()),
        files.missing.mid(0, 3).join(QStringLiteral(", ")));
}

// Pages missing from the manifest outrank errors from drawing, which outrank a page that is not
// ready yet. The first would fail at its cue even if the current page draws well.
void checkPages(ShowCheckRow &row, const ShowCheckInput &in, const HealthFacts &h)
{
    const QStringList asked = in.show ? pagesAskedByShow(*in.show) : QStringList();
    QStringList lacking;
    // Names are compared only when the manifest could be read. Otherwise every page would look
    // missing, and checkApp already reports the unreadable manifest.
    if (in.manifest.ok) {
        for (const QString &name : asked) {
            if (!in.manifest.hasPage(name))
                lacking.append(name);
        }
    }
    if (!hasStageApp(in)) {
        set(row, Health::Waiting, QStringLiteral("None"), noStageApp());
    } else if (!lacking.isEmpty()) {
        set(row, Health::Trouble, QStringLiteral("One the app has not got"),
            QStringLiteral("A cue asks for %1. Export the show again.").arg(lacking.join(QStringLiteral(", "))));
    } else if (h.pageErrors > 0) {
        set(row, Health::Trouble, QStringLiteral("%1 threw").arg(h.pageErrors),
            QStringLiteral("Open the log: a page reported an error while it was drawing."));
    } else if (!h.pageReady) {
        set(row, Health::Waiting, QStringLiteral("Not drawn yet"),
            QStringLiteral("The engine has not reported a page ready."));
    } else {
        set(row, Health::Good, QStringLiteral("Ready"),
            QStringLiteral("%1 the show can reach.")
                .arg(countWords(int(asked.size()), QStringLiteral("page"), QStringLiteral("pages"))));
    }
}

// A channel of 0 or less means that none is declared. The clash with the show's trigger channel is
// tested before the port, so with both on channel 16 and no port open the row reports the clash.
// Without a show there is nothing to clash with, and the port test decides.
void checkMidi(ShowCheckRow &row, const ShowCheckInput &in, const HealthFacts &h)
{
    const int channel = h.controlChannel;
    if (channel <= 0) {
        set(row, Health::Waiting, QStringLiteral("Not used"),
            QStringLiteral("This show declares no control channel, so the panel and a remote are the ways in."));
    } else if (in.show && in.show->triggerChannel == channel) {
        set(row, Health::Trouble, QStringLiteral("Same channel"),
            QStringLiteral("The app's controls are on channel %1 and so are the show's triggers. Change one in "
                           "Ostrabell.")
                .arg(channel));
    } else if (!h.midiOpen) {
        set(row, Health::Trouble, QStringLiteral("No port"),
            QStringLiteral("The control map wants channel %1 and no MIDI port is open. Pick one above.").arg(channel));
    } else {
        const QString detail = h.learned > 0
            ? QStringLiteral("%1 learned on this machine.")
                  .arg(countWords(h.learned, QStringLiteral("control"), QStringLiteral("controls")))
            : QStringLiteral("The app's own channel, and never the show's.");
        set(row, Health::Good, QStringLiteral("Channel %1").arg(channel), detail);
    }
}

// Good depends on the device count and not on who is connected: two devices with no clients still
// give "2 devices", with "0 connected right now" in the detail.
void checkRemotes(ShowCheckRow &row, const HealthFacts &h)
{
    if (!h.listening) {
        set(row, Health::Waiting, QStringLiteral("Off"),
            QStringLiteral("No remote is being served. The panel and the control map still drive the show."));
    } else if (h.devices != 0) {
        set(row, Health::Good, countWords(h.devices, QStringLiteral("device"), QStringLiteral("devices")),
            QStringLiteral("%1 connected right now, on port %2.").arg(h.clients).arg(h.port));
    } else {
        set(row, Health::Waiting, QStringLiteral("None paired"),
            QStringLiteral("Listening on port %1. Show the QR below to pair a phone.").arg(h.port));
    }
}

// A show that wants no votes is never in trouble here, even with the relay down. A connection
// without a session does not count as good, since the session is the headline and has to exist.
void checkRelay(ShowCheckRow &row, const ShowCheckInput &in, const HealthFacts &h)
{
    if (!in.votesWanted) {
        set(row, Health::Waiting, QStringLiteral("Not used"), QStringLiteral("This show asks for no audience votes."));
    } else if (h.relayConnected && !h.session.isEmpty()) {
        set(row, Health::Good, h.session, QStringLiteral("The audience can vote. Round trip %1 ms.").arg(h.rttMs));
    } else {
        set(row, Health::Trouble, QStringLiteral("Not connected"),
            QStringLiteral("This show asks for audience votes and the server is not answering. The show plays "
                           "without them."));
    }
}

// Needs both a slot count and a slot number. A hidden page is still Good, because being hidden is
// a state of the wall and not a failure; only the headline changes.
void checkWall(ShowCheckRow &row, const HealthFacts &h)
{
    if (h.slotCount <= 0 || h.slot < 0) {
        set(row, Health::Waiting, QStringLiteral("No page slot"),
            QStringLiteral("The wall is not carrying a page layer tonight."));
        return;
    }
    set(row, Health::Good, h.wallVisible ? QStringLiteral("Page up") : QStringLiteral("Page hidden"),
        QStringLiteral("Slot %1 of %2, over the song video and under the clips.").arg(h.slot).arg(h.slotCount));
}

// Starts a row as Waiting with no text. The strings are read as Latin-1, so labels and keys must
// stay within that set.
ShowCheckRow row(const char *label, const char *key)
{
    ShowCheckRow made;
    made.key = QString::fromLatin1(key);
    made.label = QString::fromLatin1(label);
    made.health = healthWord(Health::Waiting);
    return made;
}

} // namespace

// The indexes below must match the order of this list. Moving or inserting a row here without
// changing the calls would put one check's verdict under another's label.
QList<ShowCheckRow> buildShowCheck(const ShowCheckInput &input)
{
    const HealthFacts health = readHealth(input.health);
    QList<ShowCheckRow> rows = {row("ENGINE", "engine"), row("APP", "app"),
                                row("FILES", "assets"),  row("PAGES", "pages"),
                                row("MIDI CONTROL", "midi"), row("REMOTES", "remotes"),
                                row("RELAY", "relay"),   row("WALL", "wall")};
    checkEngine(rows[0], input, health);
    checkApp(rows[1], input);
    checkFiles(rows[2], input);
    checkPages(rows[3], input, health);
    checkMidi(rows[4], input, health);
    checkRemotes(rows[5], health);
    checkRelay(rows[6], input, health);
    checkWall(rows[7], health);
    return rows;
}

// The map keys are what readers of the list look up, so renaming one here means changing them as
// well. Row order is kept.
QVariantList showCheckList(const ShowCheckInput &input)
{
    QVariantList list;
    for (const ShowCheckRow &row : buildShowCheck(input)) {
        list.append(QVariantMap{{QStringLiteral("key"), row.key},
                                {QStringLiteral("label"), row.label},
                                {QStringLiteral("health"), row.health},
                                {QStringLiteral("headline"), row.headline},
                                {QStringLiteral("detail"), row.detail}});
    }
    return list;
}

// Collects the missing paths with the show's media first and the app's files after them, so the
// three names that checkFiles prints favour media. It reads the disk but changes nothing.
ShowFileProbe probeShowFiles(const km::Show &show, const QString &showFolder)
{
    ShowFileProbe probe;
    const QDir showDir(showFolder);
    const QStringList played = filesPlayedByShow(show);
    probe.played = int(played.size());
    for (const QString &path : played) {
        // A path the wall will refuse is as good as missing, however much is there.
        if (!isInsideShowFolder(path) || !QFileInfo::exists(showDir.absoluteFilePath(path)))
            probe.missing.append(path);
    }
    const km::StageAppInfo &app = show.stageApp;
    // An app that is not usable or has no folder adds nothing to the missing list; checkApp judges
    // the app in its own row.
    if (app.usable && !app.folder.isEmpty()) {
        const QDir appDir(showDir.absoluteFilePath(app.folder));
        for (const QString &name : {QStringLiteral("index.html"), QStringLiteral("manifest.json")}) {
            if (!QFileInfo::exists(appDir.absoluteFilePath(name)))
                probe.missing.append(app.folder + QLatin1Char('/') + name);
        }
    }
    return probe;
}

// Only a count of exactly 1 takes the singular: 0 gives "0 files", 1 gives "1 file" and 2 gives "2
// files".
QString countWords(int count, const QString &one, const QString &many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// Gathers the start page, then song by song the cue pages and the page shown after the song. A
// start page "home" with cues for "vote" and "home" gives two names, and that size is the count
// checkPages shows.
QStringList pagesAskedByShow(const km::Show &show)
{
    QStringList pages;
    addOnce(pages, show.stageApp.startPage);
    for (const km::Song &song : show.songs) {
        for (const km::AppCue &cue : song.appCues)
            addOnce(pages, cue.page);
        // The page is read only when the after part is present, so a name left in an absent part
        // is not asked for.
        if (song.after.present)
            addOnce(pages, song.after.page);
    }
    return pages;
}

// A file used by several songs is listed once, so the size counts distinct names and not plays.
// Names are compared as written, so two spellings of one path count as two.
QStringList filesPlayedByShow(const km::Show &show)
{
    QStringList files;
    if (show.splash.present)
        addOnce(files, show.splash.file);
    for (const km::Song &song : show.songs) {
        if (song.songVideo.present)
            addOnce(files, song.songVideo.file);
        for (const km::VideoCue &cue : song.videoCues) {
            // A camera cue may carry a file it never plays.
            if (cue.source == km::VideoSourceKind::File)
                addOnce(files, cue.file);
        }
    }
    return files;
}

} // namespace km::ui
