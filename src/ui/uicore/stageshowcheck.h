#pragma once
// The eight answers a technician reads before the doors open: is the page engine running, is
// the stage app there, are the show's files on this machine, can the app draw every page the
// show asks for, is the MIDI control port set up, are remotes served, is the audience relay
// connected, and is the wall carrying the page layer. Each answer is a health word, a headline
// and a sentence or two of detail, all made here: the screens assemble none of the words.
//
// buildShowCheck is pure over its input apart from asking the file system whether the show's
// files exist (unless the caller hands in its own last look); it keeps nothing between calls. Any thread; the stage app controller calls it
// on the main thread.

#include "stage/stagejson.h"
#include "ui/stageappmanifest.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace km {
struct Show;
}

namespace km::ui {

struct ShowCheckRow {
    QString key;   // fixed: "engine", "app", "assets", "pages", "midi", "remotes", "relay", "wall"
    QString label; // fixed upper-case title of the tile
    QString health; // "good", "waiting" or "trouble"
    QString headline;
    QString detail;
};

// What a look on disk found of the show's media and the app's two files.
struct ShowFileProbe {
    int played = 0;      // how many files the show plays
    QStringList missing; // in list order, as written in the show
};

// The facts one check reads, copied together by the caller before each check.
struct ShowCheckInput {
    const km::Show *show = nullptr; // null: no show loaded
    QString showFolder;
    // What opening the show found in the app folder.
    bool appFolderValid = false;
    bool appFolderExists = false;
    bool appHasIndexHtml = false;
    bool appHasManifestJson = false;
    StageAppManifest manifest; // as the caller read it from the app folder
    km::StageJson health; // the stage bus's last health document
    QString engineName;   // health "helper" "engine"
    bool enginePackFound = false;
    // The helper's phase and its words, as the link last heard them: "loading" until the
    // helper's first report. Empty: not known, and the ENGINE row goes by the facts above.
    QString enginePhase;
    QString engineDetail;
    bool votesWanted = false;
    // A caller whose show plays many files may look on disk less often than it checks and
    // hand in its last look; without one the check looks itself.
    bool filesProbed = false;
    ShowFileProbe files;
};

QList<ShowCheckRow> buildShowCheck(const ShowCheckInput &input);
// The rows as maps {"key", "label", "health", "headline", "detail"}, in order.
QVariantList showCheckList(const ShowCheckInput &input);

// Looks on disk for every file the show plays and, for a usable app, its index.html and
// manifest.json. A path the wall would refuse (see isInsideShowFolder) counts as missing.
ShowFileProbe probeShowFiles(const km::Show &show, const QString &showFolder);

// "%1 %2": the word one only for exactly 1; 0 and below take the word many.
QString countWords(int count, const QString &one, const QString &many);
// The page names the show asks the app to show: its start page, then each song's app cue
// pages and "after" page; empty names and repeats left out, first-met order.
QStringList pagesAskedByShow(const km::Show &show);
// The media the show plays, as written (relative to the show folder): the splash, then each
// song's video and file cues; empty names and repeats left out, first-met order.
QStringList filesPlayedByShow(const km::Show &show);

} // namespace km::ui
