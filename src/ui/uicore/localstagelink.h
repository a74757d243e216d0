#pragma once
// The stage link to this player's own stage app: it asks the stage bus for a snapshot once when
// bound and for a health document every second, takes every stage event the bus emits, and
// hands each command of the App panel to the bus as a command from the panel. Everything the
// screens read is the base class's; this class only binds, feeds and submits.
//
// Threading: the link, its timer and its handlers live on the main thread; the bus lives on
// the "stage" thread. Every call into the bus is a queued invocation by name and every answer
// comes back as a queued signal, so no lock is taken.
//
// Call order: bind (again at any time: each bind first unbinds), then the slots of the base.
// A bus that goes away while bound (its host stopped) unbinds the link at the next health tick
// or command: the meter then reads "off", not "good".

#include "ui/uicore/stagelink.h"

#include <QPointer>
#include <QTimer>

namespace km {
class StageBus;
class StageHost;
} // namespace km

namespace km::ui {

class LocalStageLink : public StageLink {
    Q_OBJECT

public:
    // Every snapshot and health request of the link carries it; only snapshots answered with it
    // are taken, while any health answer is.
    static constexpr quint64 kPanelToken = 0x5057414E454C0001ULL;
    static constexpr int kHealthMs = 1000;

    explicit LocalStageLink(QObject *parent = nullptr);
    ~LocalStageLink() override;

    // Attaches to the host's bus and reads the app's manifest from appFolder (when not empty).
    // With no host, or a host without a bus, the link reads "off" with "this show carries no
    // Stage App".
    void bind(km::StageHost *host, const QString &appFolder);
    // Detaches: the timer stops, nothing from the old bus reaches the link, "off". The
    // confirmed state stays as it was.
    void unbind();

    // True when the command left for the bus; "this show carries no Stage App to drive" when
    // there is no bus, or the envelope's own refusal code ("err.args") when it is malformed.
    bool submit(const km::StageJson &envelope, QString *error) override;

    bool isHealthPolling() const { return m_healthTimer.isActive(); }

private:
    void attachBus(km::StageBus *bus, const QString &appFolder);
    // The bus, when it still runs; a bus that went away unbinds the link.
    km::StageBus *liveBus();
    void requestSnapshot();
    void requestHealth();
    void onEvent(const km::StageJson &event);
    void onSnapshot(qulonglong token, const km::StageJson &snapshot);
    void onHealth(qulonglong token, const km::StageJson &health);

    QPointer<km::StageHost> m_host;
    QPointer<km::StageBus> m_bus;
    QTimer m_healthTimer;
};

} // namespace km::ui
