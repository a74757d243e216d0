#include "stagehost.h"

#include <QString>

namespace km {

StageHost::StageHost(QObject *parent) : QObject(parent) {}

StageHost::~StageHost() = default;

bool StageHost::consoleLine(const QString &line)
{
    (void)line;
    return false;
}

void StageHost::stop() {}

void StageHost::noteAppCue(int index) { (void)index; }

void StageHost::noteAfter(bool fromBackstop) { (void)fromBackstop; }

void StageHost::noteSongPhase(int phase, int songIndex, double clockMs)
{
    (void)phase;
    (void)songIndex;
    (void)clockMs;
}

} // namespace km
