#pragma once
// Helpers shared by the Art-Net benchmarks.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace km::bench {

// A message handler that drops the plugin's debug lines, so they do not time the terminal.
inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A 512-byte frame whose bytes differ from those of any other seed.
inline QByteArray frame(int seed)
{
    QByteArray data(512, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + seed) & 0xFF);
    return data;
}

} // namespace km::bench
