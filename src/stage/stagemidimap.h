#pragma once
// The stage app's MIDI control map: one row per thing the player can do to the app (pages,
// show/hide, opacity, reload, round close, start/stop, each declared control, and every further
// action the bundle's control map lists), each bound to at most one note, controller or
// program number. A message on the control channel that hits a bound row becomes a command
// from "midi"; nothing here logs, the stage input decides what to report.
//
// Threading: owned by the stage input and used on its thread only; no lock. rows() hands out
// a copy for the screens.

#include "stage/stageinputsetup.h"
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

// One binding learned on this machine.
struct LearnedMidiControl {
    QString kind;    // "note", "cc" or "pc"
    int number = -1; // 0..127
};

class StageMidiMap {
public:
    // Takes the setup's copies, forgets every learned binding and the learn key, loads the
    // learned file when the setup names a folder (creating the folder), and builds the rows.
    void open(const StageInputSetup &setup);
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
    // Rows with a learned binding tonight (learned keys without a row are not counted).
    int learnedCount() const;
    // What open has to report about the learned file; empty when nothing.
    QString warning() const { return m_warning; }

    // Learning. beginLearn: false, changing nothing, for a key no row has.
    bool beginLearn(const QString &key);
    void cancelLearn() { m_learnKey.clear(); }
    QString learnKey() const { return m_learnKey; }
    // Binds the row waiting for a control to the message's control and saves. False with a
    // sentence (learning goes on) for a control off the control channel; false without one when
    // not learning or the key's row is gone.
    bool learn(const StageMidiMessage &message, QString *key, QString *sentence);
    bool resetLearn(const QString &key);
    int resetAllLearn();

    // The learned file; called by open. False with warning() set when it could not be used.
    bool load();
    // Writes the learned table whole, or not at all. True without a file to write.
    bool save();
    // Why the last save failed, taken once; empty after a good save.
    QString takeSaveError();
    QString filePath() const { return m_filePath; }

    // Learned entries read from one file; more are ignored.
    static constexpr int MaxLearnedEntries = 1024;
    // The learned file is read only up to this size.
    static constexpr qint64 MaxLearnedFileBytes = 1024 * 1024;

private:
    void applyLearned();
    int appendRow(StageMidiBinding row);

    StageInputSetup m_setup;
    QList<StageMidiBinding> m_rows;
    QHash<QString, int> m_keyIndex;
    QHash<QString, int> m_midiIndex;
    QHash<QString, LearnedMidiControl> m_learned; // row key to its learned binding
    QString m_learnKey;
    QString m_filePath;
    QString m_warning;
    QString m_saveError;
};

} // namespace km
