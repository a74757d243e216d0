/*
 * Looks at a show's stage app folder on disk and turns disagreements between declaration, folder,
 * manifest and songs into warning texts. readStageAppFolder runs first and records its findings as
 * flags and name lists; the check functions then work from that result without touching the disk.
 * The flag manifestRead decides whether page and control names can be compared at all. No check
 * stops a show from loading here: each one only adds to the caller's list.
 */
#include "stageappfolder.h"

#include "boundedfile.h"
#include "show.h"
#include "showcheck.h"
#include "showtexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <utility>

namespace km {

namespace {

// Trigger codes 16257 to 16382 address app cues 0 to 125 of the armed song.
constexpr int kMaxAppCues = 126;
// Compared with the size of AppCue::argsText, the JSON as written back by parseAppCue, so spacing
// in the show file does not count. 4096 bytes pass, 4097 give a warning.
constexpr qsizetype kMaxAppCueArgsBytes = 4096;

// A regular file whose real place, after every link, is inside the show.
bool isFileInsideShow(const QString &path, const QString &showRoot)
{
    const QFileInfo info(path);
    // isFile() follows links and comes first, because a missing file has an empty canonical path.
    return info.isFile() && isCanonicalInside(info.canonicalFilePath(), showRoot);
}

void collectTexts(const JsonValue &list, const QString &key, QStringList *out)
{
    // Elements without a text under the key are skipped, so a position in out need not match the
    // position in the manifest list.
    for (const JsonValue &element : list.elements) {
        QString text = element.value(key).toString();
        if (!text.isEmpty())
            out->append(std::move(text));
    }
}

bool isAppControlKind(const QString &kind)
{
    return kind == u"note" || kind == u"cc" || kind == u"pc";
}

// The text of one member of a control's args; empty without args or for a non-string.
QString argText(const AppControl &control, const QString &key)
{
    return control.args.value(key).toString();
}

// An empty name is reported even without a manifest. An unknown name is reported only when the
// manifest was read; otherwise the empty known list would make every name look wrong.
void checkNamedTarget(QStringList &warnings, const QString &index, const QString &name, const QStringList &known,
                      bool manifestRead, const QString &what)
{
    if (name.isEmpty()) {
        appendWarning(warnings, QStringLiteral("app control %1 names no %2").arg(index, what));
        return;
    }
    if (manifestRead && !known.contains(name)) {
        appendWarning(warnings, QStringLiteral("app control %1 names a %2 \"%3\" the app does not have")
                                    .arg(index, what, name));
    }
}

} // namespace

// Works through steps that each depend on the one before and returns at the first that fails,
// leaving the later flags false. A caller can therefore tell how far it got from the flags alone.
StageAppFolder readStageAppFolder(const StageAppInfo &app, const QString &showFolder)
{
    StageAppFolder found;
    // Set before the first return, so checkStageApp can report a bad path even when the show
    // folder is unknown and declared stays false.
    found.pathValid = isAssetsPath(app.folder);
    if (!app.present || showFolder.isEmpty())
        return found;
    found.declared = true;
    if (!found.pathValid)
        return found;

    // The path rule is only lexical: a link inside the show could still lead the web engine
    // anywhere on the disk, so the folder and its two files must really lie inside the show.
    const QString showRoot = QFileInfo(showFolder).canonicalFilePath();
    const QString appPath = QDir(showFolder).filePath(app.folder);
    const QFileInfo appInfo(appPath);
    // Both sides of the comparison have their links resolved. If the show itself is opened through
    // a link, comparing a resolved path with an unresolved root would reject a folder that belongs
    // to it.
    found.exists = appInfo.isDir() && isCanonicalInside(appInfo.canonicalFilePath(), showRoot);
    if (!found.exists)
        return found;

    const QDir appDir(appPath);
    const QString manifestPath = appDir.filePath(QStringLiteral("manifest.json"));
    // Tested before the manifest can end the function, so a missing index.html is still noticed
    // when manifest.json is missing too.
    found.hasIndex = isFileInsideShow(appDir.filePath(QStringLiteral("index.html")), showRoot);
    found.hasManifest = isFileInsideShow(manifestPath, showRoot);
    if (!found.hasManifest)
        return found;

    // An unreadable manifest only leaves manifestRead false; its reason is not reported.
    QByteArray bytes;
    if (!readBoundedFile(manifestPath, kMaxStageAppManifestBytes, &bytes, nullptr))
        return found;
    const JsonValue manifest = parseJson(bytes);
    if (!manifest.isObject())
        return found;

    // Set for an object of whatever content. If it yields no page names, the checks treat the app
    // as having no pages and warn about each page a cue names.
    found.manifestRead = true;
    found.pages = manifest.value(QStringLiteral("pages"));
    found.controls = manifest.value(QStringLiteral("controls"));
    found.rounds = manifest.value(QStringLiteral("rounds"));
    collectTexts(found.pages, QStringLiteral("name"), &found.pageNames);
    collectTexts(found.controls, QStringLiteral("id"), &found.controlIds);
    return found;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Matching against it is exact, including case.
const QStringList &appControlVerbs()
{
    static const QStringList verbs{
        QStringLiteral("page"),          QStringLiteral("app.visible"),  QStringLiteral("app.opacity"),
        QStringLiteral("app.reload"),    QStringLiteral("app.restart"),  QStringLiteral("state.set"),
        QStringLiteral("state.replace"), QStringLiteral("control"),      QStringLiteral("round.open"),
        QStringLiteral("round.close"),   QStringLiteral("round.clear"),  QStringLiteral("score.set"),
        QStringLiteral("score.add"),     QStringLiteral("song.mark"),    QStringLiteral("show.start"),
        QStringLiteral("show.stop"),     QStringLiteral("show.arm"),     QStringLiteral("show.cue"),
        QStringLiteral("log"),           QStringLiteral("ping"),         QStringLiteral("hello"),
    };
    return verbs;
}

void checkStageApp(QStringList &warnings, const Show &show, const StageAppFolder &found)
{
    const StageAppInfo &app = show.stageApp;
    if (!app.present)
        return;

    // With an empty show folder path and a valid app path, neither branch runs: the disk was not
    // looked at, so nothing can be said about the folder.
    if (!found.pathValid || (found.declared && !found.exists)) {
        appendWarning(warnings, QStringLiteral("stage app folder \"%1\" is not inside the show").arg(app.folder));
    } else if (found.declared) {
        if (!found.hasIndex)
            appendWarning(warnings, QStringLiteral("stage app folder \"%1\" has no index.html").arg(app.folder));
        if (!found.hasManifest)
            appendWarning(warnings, QStringLiteral("stage app folder \"%1\" has no manifest.json").arg(app.folder));
    }

    // A newer api only adds a warning; the checks below still run.
    if (app.apiVersion > 1) {
        appendWarning(warnings,
                      QStringLiteral("this stage app was made for a newer Kelmarra (api %1)").arg(app.apiVersion));
    }
    if (!isStageAppId(app.id))
        appendWarning(warnings, QStringLiteral("stage app id \"%1\" is not a valid id").arg(app.id));

    const AppControlMap &map = app.controlMap;
    if (!map.present)
        return;

    // Channel 0 means no usable channel. The Given flag separates a wrong value, which is
    // reported, from a channel left out, which is not.
    if (map.controlChannelGiven && map.controlChannel == 0) {
        appendWarning(warnings,
                      QStringLiteral("the app control channel is not a MIDI channel 1-16; the app takes no MIDI control"));
    } else if (map.controlChannel != 0 && map.controlChannel == show.triggerChannel) {
        appendWarning(warnings, QStringLiteral("the app control channel is the same as the light trigger channel"));
    }

    const QStringList &verbs = appControlVerbs();
    // The first entry for each kind text and number, reported or not.
    QHash<std::pair<QString, int>, qsizetype> firstUse;
    firstUse.reserve(map.entries.size());
    for (qsizetype i = 0; i < map.entries.size(); ++i) {
        const AppControl &control = map.entries.at(i);
        const QString index = QString::number(i);
        // Kind and number together form the key, so note 60 and cc 60 do not collide.
        const std::pair<QString, int> key(control.kind, control.number);
        const auto earlier = firstUse.constFind(key);
        const bool repeated = earlier != firstUse.constEnd();
        const qsizetype firstIndex = repeated ? earlier.value() : i;
        // Only the first index is stored. If entries 0, 2 and 5 all use note 60, the warnings for
        // 2 and 5 both point to entry 0.
        if (!repeated)
            firstUse.insert(key, i);

        if (!isAppControlKind(control.kind) || control.number < 0 || control.number > 127
            || !verbs.contains(control.action)) {
            appendWarning(warnings, QStringLiteral("app control %1 sends something the player does not know").arg(index));
            // An entry that fails here gets this one warning and no duplicate or target checks.
            continue;
        }
        if (repeated) {
            appendWarning(warnings,
                          QStringLiteral("app control %1 uses the same %2 %3 as app control %4, and only the last one happens")
                              .arg(index, control.kind, QString::number(control.number), QString::number(firstIndex)));
        }
        // Only these two verbs have a target the manifest can confirm; the args of other verbs are
        // not looked at. A repeated entry also gets here, so it can collect two warnings.
        if (control.action == u"page") {
            checkNamedTarget(warnings, index, argText(control, QStringLiteral("page")), found.pageNames,
                             found.manifestRead, QStringLiteral("page"));
        } else if (control.action == u"control") {
            checkNamedTarget(warnings, index, argText(control, QStringLiteral("id")), found.controlIds,
                             found.manifestRead, QStringLiteral("control"));
        }
    }
}

// Expects found to come from the same show's folder. The tests are independent, so the cues are
// still checked one by one when the show has no stage app or the song has too many cues.
void checkSongAppCues(QStringList &warnings, bool showHasStageApp, const Song &song, const QString &songName,
                      const StageAppFolder &found)
{
    if ((!song.appCues.isEmpty() || song.after.present) && !showHasStageApp) {
        appendWarning(warnings,
                      QStringLiteral("song \"%1\" changes an app page but the show has no stage app").arg(songName));
    }
    // 126 cues pass, and 127 give one warning for the song, not one per extra cue.
    if (song.appCues.size() > kMaxAppCues) {
        appendWarning(warnings, QStringLiteral("song \"%1\" has more than %2 app cues")
                                    .arg(songName, QString::number(kMaxAppCues)));
    }
    for (qsizetype i = 0; i < song.appCues.size(); ++i) {
        // The label counts from 0, matching the cue's position in the list.
        checkAppCue(warnings, songName, QStringLiteral("app cue %1").arg(i), song.appCues.at(i), true, found);
    }
    // Passes false for the start time test, since the time of this cue plays no part in timing.
    if (song.after.present)
        checkAppCue(warnings, songName, QStringLiteral("after"), song.after, false, found);
    if (song.hasDurationMs && song.durationMs < 0)
        appendWarning(warnings, QStringLiteral("song \"%1\" has a negative length").arg(songName));
    // A song without a "kind" does not end up here, because parseSong fills in the ordinary song
    // kind.
    if (song.kind != songKindSong && song.kind != songKindInterlude) {
        appendWarning(warnings,
                      QStringLiteral("song \"%1\" has a kind \"%2\" this player does not know").arg(songName, song.kind));
    }
}

// Each test stands alone, so one cue can add several warnings; only the two page tests exclude
// each other.
void checkAppCue(QStringList &warnings, const QString &songName, const QString &label, const AppCue &cue,
                 bool testStartTime, const StageAppFolder &found)
{
    if (testStartTime && cue.timeMs < 0)
        appendWarning(warnings, QStringLiteral("song \"%1\" %2 starts before the song").arg(songName, label));
    if (cue.page.isEmpty()) {
        appendWarning(warnings, QStringLiteral("song \"%1\" %2 names no page").arg(songName, label));
    } else if (found.manifestRead && !found.pageNames.contains(cue.page)) {
        appendWarning(warnings, QStringLiteral("song \"%1\" %2 names a page \"%3\" the app does not have")
                                    .arg(songName, label, cue.page));
    }
    // Without the flag the fade was never given; a given fade of 0 is accepted.
    if (cue.hasFadeInMs && cue.fadeInMs < 0)
        appendWarning(warnings, QStringLiteral("song \"%1\" %2 has a negative fade").arg(songName, label));
    if (cue.argsText.size() > kMaxAppCueArgsBytes)
        appendWarning(warnings, QStringLiteral("song \"%1\" %2 carries too much data").arg(songName, label));
}

} // namespace km
