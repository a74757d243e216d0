#pragma once
// The screens' reading of a stage app's manifest: the app's name, the pages it can show, the
// controls it answers to and the kinds of audience rounds it runs. Every page tile, control and
// round button of the App panel comes from here; the screens know no app of their own.
//
// A manifest is read from "manifest.json" in the app folder, parsed from a JSON document, or
// rebuilt from the app description of a player's snapshot. Plain values, copied freely; every
// reader is a pure function. A bad entry is skipped or read with its defaults, never reported;
// only the whole document's failure is (ok false and a sentence in error).
//
// Types are strict: a text is taken only from a JSON String, a number only from a Number, a
// flag only from a Bool; a value of another kind leaves the field at its default.

#include "stage/stagejson.h"

#include <QList>
#include <QString>
#include <QVariantList>

namespace km::ui {

struct StageAppPage {
    QString name;
    QString title;
    bool needsRound = false;

    // A String is the page's name; an Object gives "name", "title" and "needs_round".
    static StageAppPage parse(const km::StageJson &entry);
};

struct StageAppControl {
    QString id;
    QString label;
    QString kind = QStringLiteral("button"); // "button", "toggle" or "slider", exactly
    QString page;
    double min = 0.0;
    double max = 1.0;
    double value = 0.0; // the default; not clamped into min..max

    // A String is the control's id. A max at or below min becomes min + 1.
    static StageAppControl parse(const km::StageJson &entry);
};

struct StageAppRound {
    QString kind;
    QString page;
    QString optionsFrom;
    int defaultMs = 0;
    bool freeText = false;

    // A String is the round's kind.
    static StageAppRound parse(const km::StageJson &entry);
};

struct StageAppManifest {
    bool ok = false;
    QString error;
    QString id;
    QString name;
    QString version;
    int apiVersion = 0;
    int manifestVersion = 0;
    QList<StageAppPage> pages;
    QList<StageAppControl> controls;
    QList<StageAppRound> rounds;

    // Reads "manifest.json" in folder: only a regular file, and at most the show loader's
    // limit, so a FIFO or a huge file of that name cannot hold up or fill the screens.
    static StageAppManifest load(const QString &folder);
    // ok for any Object, even one with nothing in it.
    static StageAppManifest parse(const km::StageJson &document);
    // From the "app" member of a player's snapshot: ok only when it names at least one page.
    static StageAppManifest fromSnapshot(const km::StageJson &app);

    bool hasPage(const QString &name) const;
    // The first control with that id, or one with every default.
    StageAppControl control(const QString &id) const;

    // One map per entry for QML, with camel-case keys:
    // pages {"name", "title" (the name when empty), "needsRound"};
    // controls {"id", "label" (the id when empty), "kind", "page", "min", "max", "value"};
    // rounds {"kind", "page", "optionsFrom", "defaultMs", "freeText"}.
    QVariantList pagesList() const;
    QVariantList controlsList() const;
    QVariantList roundsList() const;
};

} // namespace km::ui
