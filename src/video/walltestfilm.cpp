// The wall test's film: colour bars, a block that crosses the picture and a frame counter,
// 25 frames a second, each a JPEG picture written straight after the one before (Motion JPEG).

#include "walltest.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace km {

namespace {

// paintFrame() draws with fixed coordinates made for this size (8 bars of 80 make 640), so
// changing it means changing them too.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFramesPerSecond = 25;

// index runs from 0 to frames - 1; frames must be at least 2, because the block's position divides
// by frames - 1.
void paintFrame(QImage *picture, int index, int frames)
{
    picture->fill(QColor(10, 10, 12));
    QPainter painter(picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    static const QColor bars[8] = {{235, 235, 235}, {235, 235, 0}, {0, 235, 235}, {0, 235, 0},
                                   {235, 0, 235},   {235, 0, 0},   {0, 0, 235},   {40, 40, 40}};
    for (int j = 0; j < 8; ++j)
        painter.fillRect(80 * j, 0, 80, 90, bars[j]);
    // The 72 wide block crosses from edge to edge: of 100 frames, frame 0 puts it at x 0, frame 50
    // at 286 and frame 99 at 568, where it ends at 640.
    painter.fillRect(index * 568 / (frames - 1), 120, 72, 72, QColor(255, 140, 0));

    QFont font = painter.font();
    font.setPixelSize(120);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(220, 220, 230));
    painter.drawText(QRect(0, 180, 640, 135), Qt::AlignCenter, QString::number(index));

    // Drawn after the block, which passes behind this box at the right end of its way. The cross
    // is only paint; WallTest takes a press anywhere in the window.
    painter.setPen(QPen(QColor(235, 235, 245), 4, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(QColor(20, 20, 24, 200));
    painter.drawRoundedRect(QRectF(577, 108, 45, 45), 9, 9);
    painter.drawLine(588, 119, 610, 141);
    painter.drawLine(610, 119, 588, 141);

    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(QColor(200, 200, 215));
    painter.drawText(QRect(18, 315, 604, 45), Qt::AlignCenter, QStringLiteral("Kelmarra wall test - tap anywhere to stop"));
}

// Leaves no half-written film behind, and returns false so that a caller can end with it in one
// statement.
bool fail(QFile *file, QString *error, const QString &why)
{
    file->close();
    file->remove();
    if (error)
        *error = why;
    return false;
}

} // namespace

bool writeWallTestFilm(const QString &path, int seconds, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("could not write %1").arg(path);
        return false;
    }
    // 4 s make 100 frames; 0 or less still makes 25, which keeps paintFrame()'s divisor above
    // zero.
    const int frames = std::max(seconds, 1) * kFramesPerSecond;
    QImage picture(kWidth, kHeight, QImage::Format_ARGB32);
    QByteArray bytes;
    for (int i = 0; i < frames; ++i) {
        paintFrame(&picture, i, frames);
        // Opening a QBuffer for writing does not empty its array: a smaller picture would keep the
        // tail of the larger one before it.
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(85);
        if (!writer.write(picture)) {
            if (writer.error() == QImageWriter::UnsupportedFormatError)
                return fail(&file, error,
                            QStringLiteral("this build of Qt cannot write a JPEG, which means the imageformats plugins "
                                           "are missing from the package. The wall itself is unaffected; it is the "
                                           "test film that cannot be made."));
            return fail(&file, error, QStringLiteral("frame %1 of the test film would not encode").arg(i));
        }
        if (file.write(bytes) != bytes.size())
            return fail(&file, error, QStringLiteral("the test film was cut short; is the disk full?"));
    }
    // QFile buffers its writes, so a full disk may show only here.
    if (!file.flush())
        return fail(&file, error, QStringLiteral("the test film was cut short; is the disk full?"));
    file.close();
    return true;
}

} // namespace km
