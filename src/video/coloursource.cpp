/*
 * Fills a slot with one flat colour: open makes the texture, and the next update uploads the
 * colour, as it does again after setColour brings a different one.
 */
#include "coloursource.h"

#include "flattexture.h"

#include <QOpenGLContext>

namespace km {

ColourSource::ColourSource(const QColor &colour) : m_colour(colour) {}

ColourSource::~ColourSource() { dropTexture(&m_texture); }

void ColourSource::setColour(const QColor &colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    m_uploaded = false;
}

QString ColourSource::describe() const
{
    return QStringLiteral("colour %1").arg(m_colour.name(QColor::HexArgb));
}

bool ColourSource::open(QString *error)
{
    dropTexture(&m_texture);
    m_texture = makeFlatTexture(QStringLiteral("colour source"), error);
    // A texture just made does not hold the colour yet, so the next update must fill it.
    m_uploaded = false;
    return m_texture != 0;
}

bool ColourSource::update(const QSize &)
{
    m_newFrame = false;
    if (m_texture == 0)
        return false;
    if (m_uploaded)
        return true;
    // Without a current context the upload stays due and is tried again at the next update.
    if (!QOpenGLContext::currentContext())
        return false;
    fillFlatTexture(m_texture, m_colour);
    m_uploaded = true;
    m_newFrame = true;
    return true;
}

} // namespace km
