#include "ui/stagecontroller.h"

// Venue and lights on the screens. Placeholder definitions until this area is written.

namespace km::ui {

bool StageController::lightsReady() const { return false; }
QVariantList StageController::venues() const { return {}; }
QString StageController::venueId() const { return {}; }
void StageController::setVenueId(const QString &) {}
QString StageController::venueName() const { return {}; }
bool StageController::venueIsDefault() const { return false; }
int StageController::venueChanges() const { return 0; }
double StageController::stageWidthM() const { return 0; }
double StageController::stageDepthM() const { return 0; }
QVariantList StageController::lights() const { return {}; }
QStringList StageController::venueNotes() const { return {}; }
QString StageController::catalogWords() const { return {}; }
bool StageController::catalogUpdatable() const { return false; }
QString StageController::flashing() const { return {}; }
bool StageController::calibrating() const { return false; }
QString StageController::calibratingLabel() const { return {}; }
QString StageController::calibrationWords() const { return {}; }
int StageController::calibrationMarks() const { return 0; }
int StageController::calibrationMarksWanted() const { return 0; }
QVariantList StageController::aimedLooks() const { return {}; }
QString StageController::previewingLook() const { return {}; }

void StageController::pickVenue(const QString &) {}
void StageController::newVenue(const QString &) {}
void StageController::renameVenue(const QString &, const QString &) {}
void StageController::deleteVenue(const QString &) {}
void StageController::setStageSize(double, double) {}
void StageController::flashLight(const QString &) {}
void StageController::swapLight(const QString &, const QString &, const QString &) {}
void StageController::moveLight(const QString &, const QString &, int, int) {}
void StageController::dropLight(const QString &, const QString &, bool) {}
void StageController::addExtraLight(const QString &, const QString &, int, int) {}
void StageController::removeExtraLight(const QString &, const QString &) {}
void StageController::resetLight(const QString &, const QString &) {}
void StageController::setHang(const QString &, const QString &, bool, bool, bool) {}
QVariantList StageController::searchCatalog(const QString &) { return {}; }
QVariantList StageController::alternativesFor(const QString &, const QString &) { return {}; }
void StageController::refreshCatalog() {}
void StageController::startCalibration(const QString &, const QString &) {}
void StageController::nudgeHead(double, double) {}
void StageController::markCalibration() {}
void StageController::finishCalibration() {}
void StageController::cancelCalibration() {}
void StageController::previewLook(const QString &) {}
void StageController::endPreview() {}

void StageController::onVenueChanged() { emit venueChanged(); emit changed(); }
void StageController::pushMarks() {}

} // namespace km::ui
