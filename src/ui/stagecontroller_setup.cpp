#include "ui/stagecontroller.h"

// Tonight's setup on the screens. Placeholder definitions until this area is written.

namespace km::ui {

QString StageController::bandId() const { return {}; }
void StageController::setBandId(const QString &) {}
QString StageController::bandName() const { return {}; }
int StageController::lightsPath() const { return int(m_editedSetup.lights); }
void StageController::setLightsPath(int) {}
QStringList StageController::lightsLines() const { return {}; }
int StageController::lightsLine() const { return m_editedSetup.lightsLine; }
void StageController::setLightsLine(int) {}
QString StageController::artnetAddress() const { return m_editedSetup.artnetAddress; }
void StageController::setArtnetAddress(const QString &) {}
QStringList StageController::midiPorts() const { return m_wiring.midiLines; }
int StageController::midiLine() const { return m_editedSetup.midiLine; }
void StageController::setMidiLine(int) {}
bool StageController::wallOn() const { return m_editedSetup.wall; }
void StageController::setWallOn(bool) {}
int StageController::wallScreen() const { return m_editedSetup.wallScreen; }
void StageController::setWallScreen(int) {}
bool StageController::wallWindowed() const { return m_editedSetup.wallWindowed; }
void StageController::setWallWindowed(bool) {}
int StageController::fadeMs() const { return int(m_editedSetup.fadeMs); }
void StageController::setFadeMs(int) {}
bool StageController::overlayOn() const { return m_editedSetup.overlay; }
void StageController::setOverlayOn(bool) {}
int StageController::framesPerSecond() const { return m_editedSetup.fps; }
void StageController::setFramesPerSecond(int) {}
bool StageController::needsRestart() const { return false; }
bool StageController::setupSaved() const { return false; }
QString StageController::restartLine() const { return {}; }

void StageController::applySetup() {}
void StageController::forgetChanges() {}
void StageController::rememberSetup() {}

bool StageController::saveSetup() { return false; }

} // namespace km::ui
