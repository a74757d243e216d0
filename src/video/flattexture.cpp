/*
 * Makes, fills and deletes the 1 x 1 textures through whichever context is current on the calling
 * thread. makeFlatTexture returns a name with its sampling set but no pixel, so fillFlatTexture
 * has to run before it can be drawn; filling again replaces the colour. The caller keeps the name
 * and gives it back through dropTexture.
 */
#include "flattexture.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QString>

#include <cmath>

namespace km {

std::array<std::uint8_t, 4> premultipliedPixel(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    const double alpha = rgb.alpha() / 255.0;
    // Alpha is at most 1, so the product stays within a byte. Red 200 at alpha 128 gives 200 * 128
    // / 255 = 100.39, stored as 100.
    auto times = [alpha](int channel) { return std::uint8_t(std::lround(channel * alpha)); };
    return {times(rgb.red()), times(rgb.green()), times(rgb.blue()), std::uint8_t(rgb.alpha())};
}

unsigned makeFlatTexture(const QString &what, QString *error)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context) {
        if (error)
            *error = QStringLiteral("no OpenGL context for the %1").arg(what);
        return 0;
    }
    QOpenGLFunctions *gl = context->functions();
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    if (texture == 0) {
        if (error)
            *error = QStringLiteral("could not make a texture for the %1").arg(what);
        return 0;
    }
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps; without this line the single-level texture
    // would be incomplete and not sample its colour.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Needs a current context, the one the texture was made in or one sharing with it.
void fillFlatTexture(unsigned texture, const QColor &colour)
{
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    const std::array<std::uint8_t, 4> pixel = premultipliedPixel(colour);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

void dropTexture(unsigned *texture)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    // The name is zeroed either way, so a second call does nothing.
    if (*texture != 0 && context) {
        const GLuint name = *texture;
        context->functions()->glDeleteTextures(1, &name);
    }
    *texture = 0;
}

} // namespace km
