#pragma once
// The one-pixel textures of the flat-colour sources. Render thread, context current.

#include <QColor>

#include <array>
#include <cstdint>

class QString;

namespace km {

// The colour as one premultiplied RGBA pixel: each of red, green and blue times alpha, to the
// nearest integer; the fourth byte is the alpha.
std::array<std::uint8_t, 4> premultipliedPixel(const QColor &colour);

// A texture for what (named in the errors), nearest filtering, clamped; 0 with the reason in
// *error (when given).
unsigned makeFlatTexture(const QString &what, QString *error);
// Uploads the colour into the 1 x 1 texture.
void fillFlatTexture(unsigned texture, const QColor &colour);
// Deletes the texture when some context is current; otherwise the context's teardown does.
void dropTexture(unsigned *texture);

} // namespace km
