// A scripted stand-in for kelmarra-web, for the keeper's failure paths. It takes the real
// engine's arguments and behaves as KM_FAKE_ENGINE says:
//   exit          ends at once with code 3
//   killed        notes its start, then ends by SIGKILL, as a crash ends it (leaving no core)
//   never-ready   says hello, then only beats
//   silent        says hello and ready, then nothing at all
//   beats         hello, ready, a beat every second, never paints
//   oversize      hello, ready, then a length of 262145
//   proto2        a hello that speaks version 2
//   second        hello, ready, beats, and tries a second connection
//   deaf          hello, ready, beats; ignores "quit" and SIGTERM
//   paint         hello, ready, and a new picture in the frame memory every 100 ms
//   record        hello, ready, beats (the default)
//   log           hello, ready, then a log line with control characters, then beats
//   stuck         hello, ready, then reads nothing more for 5 seconds
//   freeze        hello, ready, beats that raise the frame count for 1.5 seconds, then beats
//                 that leave it standing: a page whose script stopped
// When KM_FAKE_ENGINE_NET names a file, every start writes the network namespace it runs in
// there (the link of /proc/self/ns/net, as "net:[inode]").
// Every message from the player, and what happened to a second connection, is appended as one
// line to the file KM_FAKE_ENGINE_LOG when that is set.

#include "platform/engineframing.h"
#include "platform/framememory.h"
#include "platform/webframeheader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

QFile *g_log = nullptr;

void note(const QByteArray &line)
{
    if (!g_log)
        return;
    g_log->write(line + '\n');
    g_log->flush();
}

void send(QLocalSocket &socket, const QByteArray &json)
{
    socket.write(km::engineframe::frame(json));
    socket.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = qEnvironmentVariableIsSet("KM_FAKE_ENGINE") ? qgetenv("KM_FAKE_ENGINE") : "record";
    QFile logFile(QString::fromLocal8Bit(qgetenv("KM_FAKE_ENGINE_LOG")));
    if (!logFile.fileName().isEmpty() && logFile.open(QIODevice::Append))
        g_log = &logFile;
    if (mode == "exit")
        return 3;
    QString pipe, shm;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--pipe"))
            pipe = args[i + 1];
        if (args[i] == QLatin1String("--shm"))
            shm = args[i + 1];
    }
    note("start " + args.join(QLatin1Char(' ')).toUtf8());
    if (mode == "killed")
        ::raise(SIGKILL);
    if (qEnvironmentVariableIsSet("KM_FAKE_ENGINE_NET")) {
        char link[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/net", link, sizeof link - 1);
        QFile net(QString::fromLocal8Bit(qgetenv("KM_FAKE_ENGINE_NET")));
        if (n > 0 && net.open(QIODevice::WriteOnly | QIODevice::Truncate))
            net.write(QByteArray(link, int(n)));
    }
    if (mode == "deaf")
        std::signal(SIGTERM, SIG_IGN);

    QLocalSocket socket;
    socket.connectToServer(pipe);
    if (!socket.waitForConnected(5000))
        return 4;
    km::EngineFrameReader reader;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        reader.append(socket.readAll());
        QByteArray payload;
        while (reader.next(&payload) == km::EngineFrameReader::Step::Message) {
            note("got " + payload);
            const QJsonObject message = QJsonDocument::fromJson(payload).object();
            if (message.value(QLatin1String("t")).toString() == QLatin1String("quit") && mode != "deaf")
                std::_Exit(0);
        }
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] {
        if (mode != "deaf")
            std::_Exit(0);
    });

    send(socket, mode == "proto2" ? R"({"t":"hello","proto":2,"engine":"fake","engine_version":"0"})"
                                  : R"({"t":"hello","proto":1,"engine":"fake","engine_version":"0"})");
    if (mode == "proto2" || mode == "never-ready") {
        QTimer *beat = new QTimer(&app);
        QObject::connect(beat, &QTimer::timeout, [&] { send(socket, R"({"t":"beat"})"); });
        beat->start(500);
        return app.exec();
    }
    send(socket, R"({"t":"ready","pages":["intro","vote"],"api_version":1})");
    if (mode == "silent")
        return app.exec();
    if (mode == "stuck") {
        QThread::sleep(5);
        return 0;
    }
    if (mode == "oversize") {
        QByteArray bytes(4, '\0');
        const quint32 n = km::engineframe::maxPayload + 1;
        std::memcpy(bytes.data(), &n, 4);
        socket.write(bytes + QByteArray(64, 'x'));
        socket.flush();
        return app.exec();
    }
    if (mode == "log")
        send(socket, QByteArray(R"({"t":"log","level":"warn","text":"page says \u001b[2Jhi\u0007 there"})"));

    QLocalSocket second;
    if (mode == "second") {
        QObject::connect(&second, &QLocalSocket::disconnected, [] { note("second aborted"); });
        second.connectToServer(pipe);
        second.waitForConnected(2000);
    }

    km::FrameMemory memory;
    if ((mode == "paint" || mode == "freeze") && !memory.open(shm, true, nullptr))
        return 5;
    if (mode == "freeze") {
        QElapsedTimer running;
        running.start();
        QTimer *beat = new QTimer(&app);
        QObject::connect(beat, &QTimer::timeout, [&] {
            send(socket, R"({"t":"beat"})");
            km::WebFrameHeader &header = *memory.header();
            if (running.elapsed() < 1500 && km::webframe::headerValid(header))
                __atomic_store_n(&header.frameCount, km::webframe::loadFrameCount(header) + 1, __ATOMIC_RELEASE);
        });
        beat->start(300);
        return app.exec();
    }
    QTimer timer;
    quint32 colour = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (mode != "paint") {
            send(socket, R"({"t":"beat"})");
            return;
        }
        km::WebFrameHeader &header = *memory.header();
        if (!km::webframe::headerValid(header))
            return;
        const std::uint32_t back = header.frontIndex == 0 ? 1 : 0;
        unsigned char *frame = memory.data() + header.frameOffset[back];
        colour = colour == 0xff0000ffu ? 0xff00ff00u : 0xff0000ffu;
        for (std::uint32_t y = 0; y < header.height; ++y) {
            auto *row = reinterpret_cast<quint32 *>(frame + std::size_t(y) * header.stride);
            for (std::uint32_t x = 0; x < header.width; ++x)
                row[x] = colour;
        }
        const std::uint64_t sequence = km::webframe::loadSequence(header);
        km::webframe::storeSequence(header, sequence + 1);
        header.frontIndex = back;
        header.dirtyCount = 0;
        km::webframe::storeSequence(header, sequence + 2);
        header.frameCount = header.frameCount + 1;
    });
    timer.start(mode == "paint" ? 100 : 1000);
    return app.exec();
}
