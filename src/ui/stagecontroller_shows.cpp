#include "ui/stagecontroller.h"

// Shows on the screens. Placeholder definitions until this area is written.

namespace km::ui {

QVariantList StageController::shows() const { return m_shows; }
QString StageController::showsFolder() const { return m_editedSetup.showsFolder; }
void StageController::setShowsFolder(const QString &) {}
QString StageController::takenShowName() const { return m_takenShowName; }
QString StageController::takenShowFolder() const { return m_takenShowFolder; }

void StageController::clearTakenShow() {}
void StageController::lookAgain() {}
void StageController::loadShow(const QString &) {}
void StageController::takeShow(const QString &) {}

void StageController::rescanShows(bool) {}

} // namespace km::ui
