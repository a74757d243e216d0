#pragma once
// What a show's stage app folder holds on disk, and the checks that compare the stage app
// declaration, the folder and the songs' app cues with each other.

#include "json.h"

#include <QString>
#include <QStringList>

namespace km {

struct AppCue;
struct Show;
struct Song;
struct StageAppInfo;

// The largest "manifest.json" anyone reads: a manifest lists pages and controls, and anything
// larger is not one worth holding in memory.
inline constexpr qint64 kMaxStageAppManifestBytes = 1024 * 1024;

struct StageAppFolder {
    bool declared = false;     // the block is present and the show folder path is not empty
    bool pathValid = false;    // the block's folder is an assets path
    bool exists = false;       // a folder inside the show, links resolved
    bool hasIndex = false;     // "index.html", a regular file inside the show
    bool hasManifest = false;  // "manifest.json", a regular file inside the show
    bool manifestRead = false; // the manifest parsed as a JSON object
    QStringList pageNames;     // non-empty page names, manifest order, duplicates kept
    QStringList controlIds;    // non-empty control ids, manifest order, duplicates kept
    JsonValue pages;
    JsonValue controls;
    JsonValue rounds;
};

// Never fails: whatever cannot be read shows only as a false flag.
StageAppFolder readStageAppFolder(const StageAppInfo &app, const QString &showFolder);

// The stage command verbs an app control may send.
const QStringList &appControlVerbs();

// These only append to the warning list.
void checkStageApp(QStringList &warnings, const Show &show, const StageAppFolder &found);
void checkSongAppCues(QStringList &warnings, bool showHasStageApp, const Song &song, const QString &songName,
                      const StageAppFolder &found);
void checkAppCue(QStringList &warnings, const QString &songName, const QString &label, const AppCue &cue,
                 bool testStartTime, const StageAppFolder &found);

} // namespace km
