#include "stage/remote/qrpicture.h"

#include "platform/durablefile.h"
#include "stage/remote/stagedevices.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <qrcodegen/qrcodegen.hpp>

#include <vector>

namespace km {

namespace {

constexpr int kQuietZone = 4;

} // namespace

bool qrModules(const QString &text, QrSymbol *symbol)
{
    const QByteArray bytes = text.toUtf8();
    try {
        // The text encoder stops at a NUL; such a text goes in byte mode whole.
        const qrcodegen::QrCode code = bytes.contains('\0')
            ? qrcodegen::QrCode::encodeBinary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                              qrcodegen::QrCode::Ecc::MEDIUM)
            : qrcodegen::QrCode::encodeText(bytes.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        symbol->size = code.getSize();
        symbol->dark.resize(qsizetype(symbol->size) * symbol->size);
        for (int y = 0; y < symbol->size; ++y) {
            for (int x = 0; x < symbol->size; ++x)
                symbol->dark[y * symbol->size + x] = code.getModule(x, y);
        }
        return true;
    } catch (...) {
        // The one place where a library's failure arrives as an exception: the data does not fit.
        return false;
    }
}

QImage qrImage(const QString &text, int size)
{
    QrSymbol symbol;
    if (!qrModules(text, &symbol))
        return {};
    const int side = symbol.size + 2 * kQuietZone;
    const int scale = qMax(1, size / side);
    QImage image(side * scale, side * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < symbol.size; ++y) {
        for (int row = 0; row < scale; ++row) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine((kQuietZone + y) * scale + row));
            for (int x = 0; x < symbol.size; ++x) {
                if (!symbol.isDark(x, y))
                    continue;
                QRgb *square = line + (kQuietZone + x) * scale;
                for (int column = 0; column < scale; ++column)
                    square[column] = black;
            }
        }
    }
    return image;
}

bool writeQrPng(const QString &text, const QString &path, int size, QString *error)
{
    const QImage image = qrImage(text, size);
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("that text is too long for a QR code");
        return false;
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        if (error)
            *error = QStringLiteral("the PNG could not be encoded");
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The link holds a pairing secret: the file, and the temporary one it is written through,
    // are owner-only from the moment they exist.
    if (!writeFileReplacing(path, png, error, FileAccess::OwnerOnly))
        return false;
    if (error)
        error->clear();
    return true;
}

} // namespace km
