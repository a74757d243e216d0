#pragma once
// The scriptable test relay (tests/peers/test_relay.py) as a child process on loopback, with
// blocking helpers to script it and read what it recorded. Main thread only; the helpers spin
// a local event loop, so the relay client on its own thread keeps running meanwhile.

#include "testfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <utility>

namespace km::test {

class RelayPeer {
public:
    int port = 0;
    int otherPort = 0;
    QString reason; // why the relay could not start

    ~RelayPeer()
    {
        if (process)
            end(process);
    }

    bool start()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
            reason = QStringLiteral("/usr/bin/python3 is missing");
            return false;
        }
        // Python and aiohttp take half a second or more to start, longer on a busy machine:
        // each peer takes the relay started for it while the case before ran, and starts the
        // next case's. A relay nobody took ends with the program.
        process = spare() ? std::exchange(spare(), nullptr) : launch();
        spare() = launch();
        QElapsedTimer timer;
        timer.start();
        while (!process->canReadLine() && timer.elapsed() < 10000 && process->state() != QProcess::NotRunning)
            process->waitForReadyRead(100);
        const QList<QByteArray> words = process->readLine().trimmed().split(' ');
        if (words.size() != 3 || words[0] != "ready") {
            reason = QStringLiteral("the test relay did not start (python3-aiohttp missing?)");
            return false;
        }
        port = words[1].toInt();
        otherPort = words[2].toInt();
        return true;
    }

    QString server() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    QJsonObject control(const QString &what, const QJsonObject &body = {})
    {
        QNetworkRequest request(QUrl(server() + QStringLiteral("/_ctl/") + what));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = what == QLatin1String("log")
                                   ? network.get(request)
                                   : network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    void script(const QString &kind, const QJsonArray &steps)
    {
        control(QStringLiteral("script"), {{QStringLiteral("kind"), kind}, {QStringLiteral("steps"), steps}});
    }
    void push(const QJsonArray &frames) { control(QStringLiteral("push"), {{QStringLiteral("frames"), frames}}); }

    // Requests recorded so far whose path ends with the tail (all when empty).
    QList<QJsonObject> requests(const QString &tail = QString())
    {
        QList<QJsonObject> kept;
        for (const QJsonValue &value : control(QStringLiteral("log")).value(QStringLiteral("requests")).toArray()) {
            const QJsonObject request = value.toObject();
            if (tail.isEmpty() || request.value(QStringLiteral("path")).toString().endsWith(tail))
                kept << request;
        }
        return kept;
    }
    QList<QJsonObject> frames()
    {
        QList<QJsonObject> kept;
        for (const QJsonValue &value : control(QStringLiteral("log")).value(QStringLiteral("frames")).toArray())
            kept << value.toObject().value(QStringLiteral("frame")).toObject();
        return kept;
    }

private:
    static QProcess *launch()
    {
        auto *relay = new QProcess;
        relay->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relay->start(QStringLiteral("/usr/bin/python3"),
                     {sourceDir() + QStringLiteral("/tests/peers/test_relay.py"), QStringLiteral("0"),
                      QStringLiteral("0")});
        return relay;
    }

    // The relay ends when its standard input closes.
    static void end(QProcess *relay)
    {
        relay->closeWriteChannel();
        if (!relay->waitForFinished(2000)) {
            relay->kill();
            relay->waitForFinished(2000);
        }
        delete relay;
    }

    static QProcess *&spare()
    {
        static QProcess *next = nullptr;
        static const bool endsWithTheProgram = [] {
            qAddPostRoutine([] {
                if (QProcess *left = std::exchange(spare(), nullptr))
                    end(left);
            });
            return true;
        }();
        (void)endsWithTheProgram;
        return next;
    }

    QProcess *process = nullptr;
    QNetworkAccessManager network;
};

} // namespace km::test
