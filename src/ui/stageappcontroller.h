#pragma once
// The screens' App controller: the stage app's share of the screens. It owns the link that
// drives another paired player's stage app (`remote`) and the directory of those players, and
// passes their sentences on to the stage controller's activity list.
//
// Main thread only. Made by the stage controller, as its child, and shown to QML as its
// constant property "app".

#include "ui/stagewiring.h"

#include <QObject>
#include <QString>

Q_MOC_INCLUDE("ui/remotestageproxy.h")
Q_MOC_INCLUDE("ui/stageremotedirectory.h")

namespace km::ui {

class RemoteStageProxy;
class StageRemoteDirectory;

class StageAppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(km::ui::RemoteStageProxy *remote READ remote CONSTANT)

public:
    explicit StageAppController(QObject *parent = nullptr);
    ~StageAppController() override;

    // Takes the stage app's share of the wiring once, right after construction.
    void attach(const StageAppWiring &wiring);
    const StageAppWiring &wiring() const { return m_wiring; }

    RemoteStageProxy *remote() const { return m_remote; }
    StageRemoteDirectory *directory() const { return m_directory; }

public slots:
    // Drives the paired player with that id, when this machine holds a usable pairing for it.
    void connectRemote(const QString &playerId);
    void disconnectRemote();

signals:
    void said(const QString &words);

private:
    StageAppWiring m_wiring;
    RemoteStageProxy *m_remote = nullptr;
    StageRemoteDirectory *m_directory = nullptr;
};

} // namespace km::ui
