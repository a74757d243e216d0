/*
 * Supplies the defaults for what a source need not override: commands are ignored, the size and
 * duration stay unknown, and no end or failure is reported.
 */
#include "picturesource.h"

#include <chrono>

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
void PictureSource::setWakeUp(std::function<void()>) {}

// Counts from the moment asked: a question at 10 ms names 14 ms.
std::int64_t PictureSource::nextLookNs(std::int64_t nowNs) const
{
    constexpr std::int64_t kPollNs = std::chrono::nanoseconds(std::chrono::milliseconds(4)).count();
    return nowNs + kPollNs;
}

} // namespace km
