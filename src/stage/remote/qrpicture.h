#pragma once
// QR pictures of any text (the pairing link, the voting code) as images and PNG files, and the
// pairing link itself. The symbol comes from the qrcodegen library at medium error correction;
// the picture is black modules on white with a quiet zone of four modules. A PNG holds a
// pairing secret, so it is written owner-only and replaced whole or not at all.
//
// Threading: no state; safe on any thread (each call draws into its own image).

#include "stage/remote/lanprotocol.h" // pairingUrl: the text these pictures usually carry

#include <QList>
#include <QString>

class QImage;

namespace km {

// The modules of one symbol, row by row.
struct QrSymbol {
    int size = 0; // modules on each side
    QList<bool> dark;
    bool isDark(int x, int y) const { return dark[y * size + x]; }
};

// False when the text does not fit in a QR symbol.
bool qrModules(const QString &text, QrSymbol *symbol);
// A null image when the text does not fit.
QImage qrImage(const QString &text, int size);
// True when written; false with *error: "that text is too long for a QR code", the file's own
// error, or "the PNG could not be encoded". The old file stays on any failure.
bool writeQrPng(const QString &text, const QString &path, int size, QString *error = nullptr);

} // namespace km
