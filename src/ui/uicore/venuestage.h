#pragma once
// The screens' model of tonight's room: it keeps the show as written and tonight's show (the
// very object the player plays), the venue book and the fixture library, and lays tonight's
// venue over the show as written whenever the venue changes. It exists only in screens mode.
//
// Main thread only. Start-up builds it after the show loaded and before the DMX output opens
// (the constructor lays tonight's venue over the player's show at once, with no "not open"
// check), then, once the player exists, hands it the lamp check output, the rig-changed
// callback and the universes the output was opened for (setOutput). None of the pointers it
// is given is owned; each must outlive it.

#include "engine/aim.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace km {
class FixtureLibrary;
struct Show;
struct VenueBook;
} // namespace km

namespace km::ui {

class LampCheckOutput;

struct VenueStageSetup {
    Show *tonightShow = nullptr;
    const Show *writtenShow = nullptr;
    VenueBook *book = nullptr;
    QString bookPath; // empty: the book's usual file
    FixtureLibrary *library = nullptr;
    QString libraryPath; // the shipped library file
    LampCheckOutput *output = nullptr;
    std::function<void()> onApplied;
    QList<qint32> openUniverses;
};

class VenueStage : public QObject {
    Q_OBJECT
public:
    explicit VenueStage(const VenueStageSetup &setup, QObject *parent = nullptr);

    // Replaces the lamp check output, the callback run after every re-apply and the universes
    // the output opened for. Nothing is re-applied.
    void setOutput(LampCheckOutput *output, std::function<void()> onApplied, const QList<qint32> &openUniverses);

    // Rebuilds tonight's show from the show as written and tonight's venue, in place, then runs
    // the callback. Does not emit changed: every caller does, after saving.
    void applyVenue();

    // The lines of the last re-apply, for the Lights screen and start-up.
    const QStringList &notes() const { return m_notes; }

signals:
    void changed();

private:
    void loadLibraryForSwaps();

    Show *m_tonightShow = nullptr;
    const Show *m_writtenShow = nullptr;
    VenueBook *m_book = nullptr;
    QString m_bookPath;
    FixtureLibrary *m_library = nullptr;
    QString m_libraryPath;
    LampCheckOutput *m_output = nullptr;
    std::function<void()> m_onApplied;
    QList<qint32> m_openUniverses;
    QStringList m_notes;
    QStringList m_saveProblems;
    QString m_flashingId;
    QString m_previewLookId;
    QString m_calibratingFixtureId;
    QString m_calibratingRigId;
    double m_nudgePan = 0.5;
    double m_nudgeTilt = 0.35;
    QList<CalibrationMark> m_marks;
};

} // namespace km::ui
