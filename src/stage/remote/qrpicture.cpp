#include "stage/remote/qrpicture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The link holds a pairing secret: owner-only before anything is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        if (error)
            *error = QStringLiteral("the PNG could not be encoded");
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (error)
        error->clear();
    return true;
}

} // namespace km
