/*
 * Keeps one texture of a single colour and a due time that moves on by a period with each new
 * frame. open makes the texture; the first update starts the clock, is due at once and fills the
 * texture if a context is current. Later updates change only the due time and the new-frame flag.
 */
#include "pacedsource.h"

#include "flattexture.h"

#include <QOpenGLContext>
#include <QThread>

#include <algorithm>

namespace km {

PacedSource::PacedSource(const QColor &colour, double periodMs, bool wait)
    : m_colour(colour), m_periodMs(std::max(periodMs, 0.1)), m_wait(wait)
{
}

PacedSource::~PacedSource() { dropTexture(&m_texture); }

QString PacedSource::describe() const
{
    return QStringLiteral("paced %1 every %2 ms (%3)")
        .arg(m_colour.name(QColor::HexArgb), QString::number(m_periodMs, 'f', 1),
             m_wait ? QStringLiteral("waited for") : QStringLiteral("polled"));
}

bool PacedSource::open(QString *error)
{
    // A second open drops the former texture first, so the colour has to be filled in again.
    dropTexture(&m_texture);
    m_texture = makeFlatTexture(QStringLiteral("paced source"), error);
    m_uploaded = false;
    return m_texture != 0;
}

double PacedSource::nowMs() const { return m_clock.nsecsElapsed() / 1e6; }

bool PacedSource::update(const QSize &)
{
    m_newFrame = false;
    if (m_texture == 0)
        return false;
    if (!m_clock.isValid()) {
        m_clock.start();
        m_dueMs = 0;
    }
    if (m_dueMs > nowMs()) {
        if (!m_wait)
            return m_uploaded;
        // Sleep while the frame is far off, then yield, so a short period costs no whole core.
        for (double remaining = m_dueMs - nowMs(); remaining > 0; remaining = m_dueMs - nowMs()) {
            if (remaining > 3)
                QThread::msleep(1);
            else
                QThread::yieldCurrentThread();
        }
    }
    if (!m_uploaded) {
        if (!QOpenGLContext::currentContext())
            return false;
        fillFlatTexture(m_texture, m_colour);
        m_uploaded = true;
    }
    // With a period of 40 and a frame due at 100, an update at 105 makes 140 the next due time, so
    // small delays do not add up; an update at 150 makes it 190.
    double next = m_dueMs + m_periodMs;
    const double now = nowMs();
    if (now > next)
        next = now + m_periodMs; // no catching up after a stall
    m_dueMs = next;
    m_newFrame = true;
    return true;
}

} // namespace km
