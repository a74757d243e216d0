#include "ui/stageappcontroller.h"

namespace km::ui {

StageAppController::StageAppController(QObject *parent)
    : QObject(parent)
{
}

StageAppController::~StageAppController() = default;

void StageAppController::attach(const StageAppWiring &wiring) { m_wiring = wiring; }

} // namespace km::ui
