#pragma once
// The stage app's MIDI control map: one row per thing the player can do to the app (pages,
// show/hide, opacity, reload, round close, start/stop, each declared control, and every further
// action the bundle's control map lists), each bound to at most one note, controller or
// program number. A message on the control channel that hits a bound row becomes a command
// from "midi"; nothing here logs, the stage input decides what to report.
//
// Threading: owned by the stage input and used on its thread only; no lock. rows() hands out
// a copy for the screens.

#include "show/stageappinfo.h"
#include "stage/stagejson.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace km {

class StageCommand;
struct StageMidiMessage;

struct StageMidiBinding {
    QString key;
    QString label;
    QString action;
    StageJson args; // Null when the row has none
    bool hasArgs = false;
    double min = 0.0;
    double max = 1.0;
    bool scaled = false;
    QString kind;    // "note", "cc" or "pc"; empty when unbound
    int number = -1; // 0..127, or -1 when unbound
    bool learned = false;
    bool fromBundle = false;
    bool known = false;

    bool isBound() const { return !kind.isEmpty() && number >= 0; }
};

// The parts of the stage input's setup that the map copies at open.
struct StageMidiMapSetup {
    int controlChannel = 0; // 1..16, or anything else: off
    int lightTriggerChannel = 0;
    QList<AppControl> controls; // the bundle control map's entries, in order
    QStringList pageNames;      // in the app's order
    QStringList controlIds;     // in the app's order
    QString appId;
    QString learnedFolder;
};

class StageMidiMap {
public:
    // Takes the setup's copies, forgets every learned binding and builds the rows.
    void open(const StageMidiMapSetup &setup);
    void rebuildRows();
    // Both indexes from the rows as they stand.
    void reindex();

    static QString keyFor(const QString &action, const StageJson &args);

    // True with *command filled when the message is on the control channel and hits a bound,
    // recognised row whose envelope the command reader accepts. A bound row whose action this
    // player does not know gives false with the action in *unrecognised (when given).
    bool commandFor(const StageMidiMessage &message, StageCommand *command,
                    QString *unrecognised = nullptr) const;

    std::optional<StageMidiBinding> rowByKey(const QString &key) const;
    QList<StageMidiBinding> rows() const { return m_rows; }
    int controlChannel() const { return m_setup.controlChannel; }
    bool controlChannelOn() const { return m_setup.controlChannel >= 1 && m_setup.controlChannel <= 16; }
    int learnedCount() const { return int(m_learned.size()); }
    QString warning() const { return m_warning; }

private:
    struct Learned {
        QString kind;
        int number = -1;
    };

    void applyLearned();
    int appendRow(StageMidiBinding row);

    StageMidiMapSetup m_setup;
    QList<StageMidiBinding> m_rows;
    QHash<QString, int> m_keyIndex;
    QHash<QString, int> m_midiIndex;
    QHash<QString, Learned> m_learned; // row key to its learned binding
    QString m_warning;
};

} // namespace km
