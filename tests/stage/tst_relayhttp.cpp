/*
 * Runs RelayHttpCall against real sockets on loopback and checks what it reports for well-formed,
 * oversized, broken and redirected answers. A scripted server waits for a whole request, records
 * it, sends the next prepared bytes and closes; the test then compares both the result and the
 * recorded requests, so what was sent is checked along with what was received. The TLS test uses
 * its own server and a certificate made on the spot, and changes the process-wide TLS defaults for
 * one call.
 */
#include "kmtest.h"

#include "stage/relayhttp.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>

using km::RelayHttpCall;

namespace {

// A server on loopback that reads each connection's request (head and announced body) and
// answers with the next scripted bytes, then closes. It keeps every request it saw.
class ScriptedServer : public QObject {
public:
    explicit ScriptedServer(QList<QByteArray> script) : answers(std::move(script))
    {
        // Port 0 lets the system pick a free one, which url() then reads back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // One buffer per connection, since a request may come in several reads; it is
                // freed when the socket disconnects.
                auto *seen = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen] {
                    *seen += socket->readAll();
                    const qsizetype end = seen->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Header names ignore case, so the search runs on a lower-case copy while the
                    // recorded request keeps its own spelling.
                    const QByteArray head = seen->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    // 15 is the length of "content-length:". When that header ends the head, no \r
                    // follows it; the count passed to mid() is then negative and the rest of the
                    // head is taken. Without the header the length is 0.
                    const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    // Four bytes for the blank line, then the body: a request with 7 body bytes is
                    // complete at end + 11.
                    if (seen->size() < end + 4 + length)
                        return;
                    requests.append(*seen);
                    seen->clear();
                    // A request beyond the script gets a 500 and is still recorded, so an
                    // unexpected extra one shows up in the count.
                    socket->write(answers.isEmpty() ? QByteArray("HTTP/1.1 500 No\r\nContent-Length: 0\r\n\r\n")
                                                    : answers.takeFirst());
                    // Closes only after the written bytes have gone out; the close also marks the
                    // end of answers that carry no length.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, seen] {
                    delete seen;
                    socket->deleteLater();
                });
            }
        });
    }
    QString url(const QString &path = QStringLiteral("/stage/v1/sessions")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    QTcpServer server;
    QList<QByteArray> answers;
    QList<QByteArray> requests;
};

} // namespace

class TestRelayHttp : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void httpsTrustsOnlyWhatTheSystemTrusts();
};

void TestRelayHttp::answers_data()
{
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("tooBig");
    QTest::addColumn<QByteArray>("secondMethod"); // the method of a second request, if one is due

    const QByteArray mib(1024 * 1024, 'x');
    QTest::newRow("length") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"} << 200
                            << QByteArray("hello") << false << QByteArray();
    // The sizes are hexadecimal and count the data alone: 5 + 6 bytes give the 11 of "hello
    // world", with the extension and trailer left out.
    QTest::newRow("chunked, with an extension and a trailer")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n"
                             "0\r\nX-Trailer: 1\r\n\r\n"}
        << 200 << QByteArray("hello world") << false << QByteArray();
    QTest::newRow("to the close") << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\nbye"} << 200 << QByteArray("bye") << false
                                  << QByteArray();
    QTest::newRow("after an interim answer")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"} << 201
        << QByteArray("ok") << false << QByteArray();
    QTest::newRow("a server error keeps its status") << QList<QByteArray>{"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"}
                                                     << 503 << QByteArray("busy") << false << QByteArray();
    QTest::newRow("exactly the bound") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + mib}
                                       << 200 << mib << false << QByteArray();
    // Only 1048576 bytes follow the announced 1048577, so the announced length by itself must set
    // tooBig; waiting for the body would end as a cut-short answer.
    QTest::newRow("a length past the bound") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n" + mib}
                                             << 0 << QByteArray() << true << QByteArray();
    // 100000 is hexadecimal for 1048576, exactly the bound; the next one-byte chunk goes past it.
    QTest::newRow("chunks past the bound")
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" + mib + "\r\n1\r\nx\r\n0\r\n\r\n"}
        << 0 << QByteArray() << true << QByteArray();
    QTest::newRow("to the close past the bound") << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n" + mib + "x"} << 0
                                                 << QByteArray() << true << QByteArray();
    // Seven bytes are missing at the close, so neither the 200 from the head nor the partial body
    // is reported.
    QTest::newRow("cut short") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"} << 0 << QByteArray()
                               << false << QByteArray();
    QTest::newRow("not HTTP") << QList<QByteArray>{"SSH-2.0-x\r\n\r\n"} << 0 << QByteArray() << false << QByteArray();
    QTest::newRow("a head that never ends") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nX: " + QByteArray(20000, 'h')} << 0
                                            << QByteArray() << false << QByteArray();
    // 307 repeats the method at the new address, while the 303 in the next row turns the POST into
    // a GET.
    QTest::newRow("redirect within the origin")
        << QList<QByteArray>{"HTTP/1.1 307 Again\r\nLocation: /other\r\nContent-Length: 0\r\n\r\n",
                             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"}
        << 200 << QByteArray("hi") << false << QByteArray("POST /other ");
    QTest::newRow("see other") << QList<QByteArray>{"HTTP/1.1 303 See\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n",
                                                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}
                               << 200 << QByteArray("ok") << false << QByteArray("GET /done ");
    // The 302 itself becomes the result, since the host and port differ from those first asked.
    QTest::newRow("redirect to another server is not followed")
        << QList<QByteArray>{"HTTP/1.1 302 Away\r\nLocation: http://127.0.0.2:9/steal\r\nContent-Length: 0\r\n\r\n"} << 302
        << QByteArray() << false << QByteArray();
}

void TestRelayHttp::answers()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, tooBig);
    QFETCH(QByteArray, secondMethod);

    ScriptedServer server(script);
    QVERIFY(server.server.isListening());
    RelayHttpCall::Request request;
    request.method = "POST";
    request.url = QUrl(server.url());
    request.headers = {{"Authorization", "Bearer T"}};
    request.body = R"({"a":1})";
    request.silenceMs = 3000;
    request.maxBodyBytes = 1024 * 1024;
    RelayHttpCall *call = RelayHttpCall::start(request, this);
    // The spy is attached after start() returns, so the test depends on finished not being emitted
    // inside start().
    QSignalSpy finished(call, &RelayHttpCall::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 1);
    const auto result = finished.first().first().value<RelayHttpCall::Result>();
    QCOMPARE(result.status, status);
    QCOMPARE(result.body, body);
    QCOMPARE(result.tooBig, tooBig);

    QVERIFY(!server.requests.isEmpty());
    const QByteArray first = server.requests.first();
    QVERIFY2(first.startsWith("POST /stage/v1/sessions HTTP/1.1\r\n"), first.constData());
    QVERIFY(first.contains(QStringLiteral("\r\nHost: 127.0.0.1:%1\r\n").arg(server.server.serverPort()).toLatin1()));
    QVERIFY(first.contains("\r\nAuthorization: Bearer T\r\n"));
    QVERIFY(first.endsWith("Content-Length: 7\r\n\r\n{\"a\":1}"));
    QCOMPARE(server.requests.size(), secondMethod.isEmpty() ? 1 : 2);
    if (!secondMethod.isEmpty())
        QVERIFY2(server.requests.at(1).startsWith(secondMethod), server.requests.at(1).constData());
    // The test object is the parent and would keep the call until its own end; deleting it here
    // keeps calls from piling up across rows.
    delete call;
}

// The answer over TLS from a server whose certificate nobody vouches for: refused before the
// request (and its token) leaves; once its certificate is trusted, the same call goes through.
void TestRelayHttp::httpsTrustsOnlyWhatTheSystemTrusts()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS library here");
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so it can be loaded directly. The address stands
    // in subjectAltName because the client connects to an IP address, which is matched against
    // that entry.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        QSKIP("openssl could not make a certificate here");
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certificates.size() == 1);
    QSslConfiguration serverSide = QSslConfiguration::defaultConfiguration();
    serverSide.setLocalCertificate(certificates.first());
    serverSide.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(serverSide);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<QByteArray> requests;
    // Unlike newConnection, this signal comes once a socket is ready to be fetched, which for TLS
    // is after the handshake.
    connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&requests, socket] {
                requests.append(socket->readAll());
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                socket->disconnectFromHost();
            });
        }
    });

    RelayHttpCall::Request request;
    request.method = "GET";
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/stage/v1/x").arg(server.serverPort()));
    request.headers = {{"Authorization", "Bearer T"}};
    request.maxBodyBytes = 1024;
    // Starts a fresh call each time, so the second one can pick up the defaults in force at that
    // moment. A timeout returns a default Result.
    const auto call = [&] {
        RelayHttpCall *running = RelayHttpCall::start(request, this);
        QSignalSpy finished(running, &RelayHttpCall::finished);
        const bool done = finished.wait(10000);
        const auto result = done ? finished.first().first().value<RelayHttpCall::Result>() : RelayHttpCall::Result();
        delete running;
        return result;
    };
    QCOMPARE(call().status, 0);
    QVERIFY(requests.isEmpty());

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    // The certificate is self-signed, so adding it as an authority is enough for it to vouch for
    // itself.
    trusting.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const RelayHttpCall::Result trusted = call();
    // Restored before the comparisons, because a failing one returns at once and would leave the
    // changed defaults to later tests.
    QSslConfiguration::setDefaultConfiguration(before);
    QCOMPARE(trusted.status, 200);
    QCOMPARE(trusted.body, QByteArray("ok"));
    QCOMPARE(requests.size(), 1);
    QVERIFY(requests.first().startsWith("GET /stage/v1/x HTTP/1.1\r\n"));
}

KM_TEST(TestRelayHttp, "tst_relayhttp")
#include "tst_relayhttp.moc"
