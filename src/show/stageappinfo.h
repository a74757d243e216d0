#pragma once
// The show's declaration of its stage app ("stage_app") with the MIDI controls it declares.

#include "json.h"

#include <QList>
#include <QString>

namespace km {

struct AppControl {
    QString kind;    // "note", "cc" or "pc" when sound; not tested here
    int number = -1; // 0..127 when sound; not tested here
    QString action;
    JsonValue args;  // an Object, or Undefined
    bool hasArgs = false;
    double rangeLow = 0; // both 0 unless hasRange
    double rangeHigh = 0;
    bool hasRange = false;
};

struct AppControlMap {
    bool present = false;
    int controlChannel = 0; // 1..16, or 0: none (also whenever it was not given)
    bool controlChannelGiven = false;
    QList<AppControl> entries;
};

struct StageAppInfo {
    bool present = false; // "stage_app" was an Object
    QString id;
    QString version;
    int apiVersion = 1;
    QString folder;
    QString name;
    JsonValue settings; // an Object, or Undefined
    bool hasSettings = false;
    QString startPage;
    AppControlMap controlMap;
    QString serverMode; // as written; only "votes" and "votes+remote" use the cloud relay
    // Not read from JSON: set once by the show opener when the app can run.
    bool usable = false;

    StageAppInfo();
};

// Total parsers: a missing or mistyped member keeps its default.
StageAppInfo parseStageAppInfo(const JsonValue &value);
AppControlMap parseAppControlMap(const JsonValue &value);
AppControl parseAppControl(const JsonValue &value);

// 2..64 characters: the first 0-9 or a-z, the others a-z, 0-9, ".", "_" or "-".
bool isStageAppId(const QString &text);

} // namespace km
