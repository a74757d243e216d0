#pragma once
// A current OpenGL context on the test's own thread, for driving picture sources without a wall.

#include "video/compositor.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <memory>

namespace km::test {

class TestContext {
public:
    bool make()
    {
        const QSurfaceFormat format = Compositor::surfaceFormat(false, false);
        surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(format);
        surface->create();
        context = std::make_unique<QOpenGLContext>();
        context->setFormat(format);
        return surface->isValid() && context->create() && context->makeCurrent(surface.get());
    }

    ~TestContext()
    {
        if (context)
            context->doneCurrent();
    }

    // The size of level 0 of a texture, as the driver holds it.
    QSize textureSize(unsigned texture) const
    {
        using GetLevel = void (*)(GLenum, GLint, GLenum, GLint *);
        auto getLevel = reinterpret_cast<GetLevel>(context->getProcAddress("glGetTexLevelParameteriv"));
        QOpenGLFunctions *gl = context->functions();
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        GLint width = -1;
        GLint height = -1;
        getLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        getLevel(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        return QSize(width, height);
    }

    // A texture's pixels as stored (RGBA, the texture's low rows first), read through a
    // framebuffer.
    QImage readTexture(unsigned texture, QSize size) const
    {
        QOpenGLFunctions *gl = context->functions();
        GLuint fbo = 0;
        gl->glGenFramebuffers(1, &fbo);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        QImage image(size, QImage::Format_RGBA8888);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        gl->glBindFramebuffer(GL_FRAMEBUFFER, context->defaultFramebufferObject());
        gl->glDeleteFramebuffers(1, &fbo);
        return image;
    }

    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
};

} // namespace km::test
