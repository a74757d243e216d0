#pragma once
// The model behind the screens' stage view: the main rig drawn from above, each light
// coloured and aimed as the frames the player really sends say (read from the stage tap), and
// the two calibration marks. Published to the screens as "preview".
//
// Main thread only. Neither the tap nor the show is owned; both may be null. While somebody
// watches, a coarse 33 ms timer samples the tap, and a sample whose frames have not changed
// since the last reading costs one comparison. A sample that changed keeps the frames alone:
// what each light shows is worked out from them when first asked for, since the stage view
// takes far fewer readings than the timer makes, and at thousands of lights working out
// each one held the show's thread.

#include "show/fixtureprofile.h"
#include "show/rig.h"
#include "show/showindex.h"
#include "uicore/stagetap.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

namespace km {
struct Show;
}

namespace km::ui {

class StagePreview : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList fixtures READ fixtures NOTIFY rigChanged)
    Q_PROPERTY(QVariantList lit READ lit NOTIFY litChanged)
    // For the stage view, which reads it by name; QML has no use for it.
    Q_PROPERTY(QList<km::ui::StageTap::FixtureState> states READ states NOTIFY litChanged)
    Q_PROPERTY(bool hasRig READ hasRig NOTIFY rigChanged)
    Q_PROPERTY(int litCount READ litCount NOTIFY litChanged)
    Q_PROPERTY(QVariantMap mark READ mark NOTIFY marksChanged)
    Q_PROPERTY(QVariantMap hit READ hit NOTIFY marksChanged)

public:
    StagePreview(const StageTap *tap, const km::Show *show, QObject *parent = nullptr);

    QVariantList fixtures() const { return m_fixtures; }
    // Made from the last reading when first asked for: the stage view draws from the same
    // reading, and most samples are never read as a list at all.
    QVariantList lit() const;
    // The same reading as lit(), one state a light of the main rig in its order, without a
    // map a light.
    const QList<StageTap::FixtureState> &states() const;
    bool hasRig() const { return !m_fixtures.isEmpty(); }
    int litCount() const;
    QVariantMap mark() const { return m_mark; }
    QVariantMap hit() const { return m_hit; }
    bool isWatching() const { return m_timer.isActive(); }

    // A plain switch, not a count: one view switching it off stops it for all. Switching on
    // takes effect at once; switching off at the end of the current turn of the event loop,
    // and not at all when something switched it on in that turn. A screen change destroys the
    // old page and completes the new one in one turn, in an order that is not ours to choose:
    // the page that comes up keeps the sampling it asked for either way.
    Q_INVOKABLE void setWatching(bool watching);
    // After tonight's venue changed the show in place.
    void refresh();
    // The same with the rig's rows already worked out (rigRows) from a copy of the show as it
    // is now, so that a large rig is not walked on this thread.
    void refresh(const km::ProfileIndex &profiles, const km::Rig &mainRig, const QVariantList &rows);
    // The rows "fixtures" lists for a main rig: on any thread.
    static QVariantList rigRows(const km::Rig &mainRig, const km::ProfileIndex &profiles);
    void setMarks(bool markOn, double markX, double markY, bool hitOn, double hitX, double hitY);

    void rebuildRig();
    void refreshLit();

signals:
    void rigChanged();
    void litChanged();
    void marksChanged();

private:
    const StageTap *m_tap = nullptr;
    const km::Show *m_show = nullptr;
    km::ProfileIndex m_profiles;
    // The main rig the rows were made from: the lights are read against it, so that a reading
    // never puts one light's colour on another's row while new rows are being worked out.
    km::Rig m_rig;
    QVariantList m_fixtures;
    // The frames of the last reading; the states and the list are made from them when asked.
    km::FrameSet m_frames;
    mutable QList<StageTap::FixtureState> m_states;
    mutable bool m_statesStale = false;
    mutable QVariantList m_lit;
    mutable bool m_litStale = false;
    mutable int m_litCount = 0;
    QVariantMap m_mark;
    QVariantMap m_hit;
    std::uint64_t m_lastTapChanges = 0;
    bool m_litOnce = false;
    QTimer m_timer;
    // What this turn of the event loop asked of the switch, settled when the turn ends.
    bool m_onThisTurn = false;
    bool m_offThisTurn = false;
    bool m_turnEndPending = false;

    void settleAtTurnEnd();
};

} // namespace km::ui
