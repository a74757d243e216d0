#include "ui/stagecontroller.h"

#include "show/show.h"

#include <QFileInfo>

// Running show lists, tiles and the wall. Placeholder definitions until this area is written.

namespace km::ui {

bool StageController::showLoaded() const { return m_wiring.show != nullptr; }
QString StageController::showName() const { return m_wiring.show ? QFileInfo(m_wiring.showFolder).completeBaseName() : QString(); }
QString StageController::showFolder() const { return m_wiring.showFolder; }
QVariantList StageController::songs() const { return m_songs; }
QVariantList StageController::cues() const { return m_cues; }
QVariantList StageController::cueMarks() const { return {}; }
QVariantMap StageController::showTile() const { return {}; }
QVariantMap StageController::midiTile() const { return {}; }
QVariantMap StageController::lightsTile() const { return {}; }
QVariantMap StageController::wallTile() const { return {}; }
QVariantList StageController::bands() const { return m_bands; }
QStringList StageController::screens() const { return m_wiring.screens; }
QString StageController::lightsFault() const { return {}; }
QString StageController::midiFault() const { return {}; }
QString StageController::version() const { return {}; }
bool StageController::wallTestRunning() const { return m_wallTestRunning; }

void StageController::wireTestArtNet() { emit artNetWireTestRequested(); }
void StageController::wireTestWall() { emit wallTestRequested(); }
void StageController::stopWallTest() { emit wallTestStopRequested(); }

void StageController::setWallTestRunning(bool running)
{
    if (running == m_wallTestRunning)
        return;
    m_wallTestRunning = running;
    emit wallTestRunningChanged();
}

void StageController::setWall(km::VideoLayer *, const QString &) {}
void StageController::setScreens(const QStringList &) {}

void StageController::rebuildSongs() {}
void StageController::rebuildCues() {}
void StageController::rebuildBands() {}

} // namespace km::ui
