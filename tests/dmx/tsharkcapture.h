#pragma once
// Waits for a tshark capture that a test started to really run: "Capturing on" comes before
// the capture does; "Capture started" once it does. Packets sent before then are lost.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>

namespace km::test {

enum class CaptureStart { Running, NotPermitted, Failed };

// Up to 180 s: tshark loads every dissector first, which takes long on a busy machine. log gets what tshark said, for the failure message.
inline CaptureStart waitForCaptureStart(QProcess &tshark, QByteArray *log)
{
    QElapsedTimer waited;
    waited.start();
    while (!log->contains("Capture started") && waited.elapsed() < 180000 && tshark.state() == QProcess::Running) {
        tshark.waitForReadyRead(100);
        *log += tshark.readAllStandardError();
    }
    if (log->contains("Capture started"))
        return CaptureStart::Running;
    return log->toLower().contains("permission") ? CaptureStart::NotPermitted : CaptureStart::Failed;
}

} // namespace km::test
