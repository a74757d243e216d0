#pragma once
// One flat colour on a slot: a 1 x 1 texture, uploaded again only when the colour changes.
// Render thread only (see picturesource.h).

#include "picturesource.h"

namespace km {

class ColourSource : public PictureSource {
public:
    explicit ColourSource(const QColor &colour);
    ~ColourSource() override;

    // A different colour is uploaded by the next update, as one new frame; the same changes nothing.
    void setColour(const QColor &colour);

    QString describe() const override; // "colour #aarrggbb"
    bool open(QString *error) override;
    bool update(const QSize &target) override;
    // New only when a command gives it a colour.
    std::int64_t nextLookNs(std::int64_t) const override { return 0; }
    bool hasNewFrame() const override { return m_newFrame; }
    unsigned texture() const override { return m_texture; }
    bool isReady() const override { return m_texture != 0; }

private:
    QColor m_colour;
    unsigned m_texture = 0;
    bool m_uploaded = false;
    bool m_newFrame = false;
};

} // namespace km
