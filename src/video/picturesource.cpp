#include "picturesource.h"

namespace km {

PictureSource::~PictureSource() = default;
bool PictureSource::start(const LayerSpec &) { return false; }
void PictureSource::stop() {}
void PictureSource::seek(double) {}
QSize PictureSource::size() const { return QSize(-1, -1); }
bool PictureSource::isLive() const { return false; }
bool PictureSource::hasEnded() const { return false; }
bool PictureSource::hasFailed() const { return false; }
QString PictureSource::lastError() const { return QString(); }
QString PictureSource::waitingReason() const { return QString(); }
double PictureSource::durationMs() const { return -1; }

} // namespace km
