#pragma once
// A still picture file on a slot. The file is decoded by start, uploaded once by the next update
// (scaled down to the wall when larger, never up) and the decoded copy is dropped right after;
// size keeps reporting the file's own size, so the wall fits it by the file's proportions.
// Render thread only (see picturesource.h).

#include "picturesource.h"

#include <QImage>

namespace km {

class ImageSource : public PictureSource {
public:
    explicit ImageSource(const QString &name);
    ~ImageSource() override;

    QString describe() const override; // "name (file)", or the name alone
    bool open(QString *error) override;
    // An empty file acts as stop. A file that will not decode: false, hasFailed, and lastError
    // beginning "the picture would not open".
    bool start(const LayerSpec &spec) override;
    void stop() override;
    bool update(const QSize &target) override;
    // A still: new only when a command gives it a file.
    std::int64_t nextLookNs(std::int64_t) const override { return 0; }
    bool hasNewFrame() const override { return m_newFrame; }
    unsigned texture() const override { return m_uploaded ? m_texture : 0; }
    QSize size() const override { return m_size; }
    bool isReady() const override { return m_loaded; }
    bool hasFailed() const override { return m_failed; }
    QString lastError() const override { return m_error; }

private:
    QString m_name;
    QString m_file;
    QString m_error;
    QImage m_picture;
    unsigned m_texture = 0;
    QSize m_size {-1, -1};
    bool m_loaded = false;
    bool m_failed = false;
    bool m_uploaded = false;
    bool m_newFrame = false;
};

} // namespace km
