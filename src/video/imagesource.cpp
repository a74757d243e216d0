/*
 * Shows a still picture by splitting the work between start, which decodes into memory, and
 * update, which moves the pixels into a texture. open must come first, since start refuses without
 * a texture. m_loaded is set by the decode, m_uploaded by the upload, and m_newFrame lasts only
 * until the following update. stop and a new start reset these flags but keep the texture name for
 * reuse.
 */
#include "imagesource.h"

#include "flattexture.h"
#include "mediafile.h"

#include <QImageReader>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace km {

ImageSource::ImageSource(const QString &name) : m_name(name) {}

ImageSource::~ImageSource() { dropTexture(&m_texture); }

QString ImageSource::describe() const
{
    return m_file.isEmpty() ? m_name : QStringLiteral("%1 (%2)").arg(m_name, m_file);
}

bool ImageSource::open(QString *error)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context) {
        if (error)
            *error = QStringLiteral("no OpenGL context for %1").arg(m_name);
        return false;
    }
    QOpenGLFunctions *gl = context->functions();
    // Opening again replaces the earlier texture rather than leaking it.
    dropTexture(&m_texture);
    GLuint texture = 0;
    gl->glGenTextures(1, &texture);
    if (texture == 0) {
        if (error)
            *error = QStringLiteral("could not make a texture for %1").arg(m_name);
        return false;
    }
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_texture = texture;
    // The new texture has no pixels yet, so texture() has to report 0 until update fills it.
    m_uploaded = false;
    return true;
}

bool ImageSource::start(const LayerSpec &spec)
{
    if (m_texture == 0)
        return false;
    if (spec.file.isEmpty()) {
        stop();
        return true;
    }
    m_file = spec.file;
    // Cleared before decoding, so a failure below leaves nothing of the previous picture:
    // texture() gives 0 even though the old pixels are still in the texture.
    m_loaded = m_failed = m_uploaded = m_newFrame = false;
    m_error.clear();
    m_size = QSize(-1, -1);
    m_picture = QImage();

    QImageReader reader(m_file);
    reader.setAutoTransform(true);
    // Asked before decoding, so that an oversized picture is refused before its pixels take up
    // memory. A reader that can't tell the size gives (-1, -1), which goes through the same check.
    const QSize announced = reader.size();
    QString why;
    if (!pixelsWithinBudget(announced.width(), announced.height(), &why)) {
        m_failed = true;
        m_error = QStringLiteral("the picture would not open (%1)").arg(why);
        return false;
    }
    const QImage picture = reader.read();
    if (picture.isNull()) {
        m_failed = true;
        const QString why = reader.errorString();
        m_error = why.isEmpty() ? QStringLiteral("the picture would not open")
                                : QStringLiteral("the picture would not open (%1)").arg(why);
        return false;
    }
    // Matches the GL_RGBA byte upload in update. The size is taken from the decoded picture
    // because the auto transform can swap width and height.
    m_picture = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    m_size = m_picture.size();
    m_loaded = true;
    return true;
}

void ImageSource::stop()
{
    m_file.clear();
    m_loaded = m_failed = m_uploaded = m_newFrame = false;
    m_error.clear();
    m_size = QSize(-1, -1);
    m_picture = QImage();
}

bool ImageSource::update(const QSize &target)
{
    m_newFrame = false;
    if (m_texture == 0 || !m_loaded)
        return false;
    // True means there is a picture to draw; m_newFrame, already cleared above, tells that it
    // isn't a new one.
    if (m_uploaded)
        return true;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context || m_picture.isNull())
        return false;
    QImage upload = m_picture;
    // Only shrinks, keeping proportions: 4000 x 3000 for a 1920 x 1080 target becomes 1440 x 1080.
    // An empty target uploads the full size.
    if (target.width() > 0 && target.height() > 0
        && (upload.width() > target.width() || upload.height() > target.height()))
        upload = upload.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QOpenGLFunctions *gl = context->functions();
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Rows are 4-byte pixels with no padding, so the bits are one packed block.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, upload.width(), upload.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     upload.constBits());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_picture = QImage();
    m_uploaded = true;
    m_newFrame = true;
    return true;
}

} // namespace km
