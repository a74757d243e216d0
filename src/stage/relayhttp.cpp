/*
 * Drives one HTTP exchange as a chain of socket signals. connectTo opens the connection,
 * sendRequest writes once it is up, onReadyRead feeds m_in to the head parser and then the body
 * parser, and complete either follows a redirect through connectTo or ends the call. Results leave
 * through finish, where m_done lets a single one pass. The parse state describes the current
 * answer alone, so connectTo resets it for each hop, while m_redirects and m_request carry over.
 */
#include "stage/relayhttp.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace km {

namespace {

// Bounds both what Qt holds unread and what one read moves into m_in.
constexpr qint64 kSocketBufferBytes = 64 * 1024;

// Fills in the default port before comparing, so an https address without a port matches one with
// 443. Taking the default from a alone is enough, because differing schemes fail first.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const int defaultPort = a.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

} // namespace

RelayHttpCall *RelayHttpCall::start(const Request &request, QObject *parent)
{
    auto *call = new RelayHttpCall(request, parent);
    // Never before the caller has connected to finished().
    QTimer::singleShot(0, call, [call] { call->connectTo(call->m_request.url); });
    return call;
}

RelayHttpCall::RelayHttpCall(const Request &request, QObject *parent) : QObject(parent), m_request(request)
{
    m_silence = new QTimer(this);
    m_silence->setSingleShot(true);
    m_silence->setInterval(qMax(request.silenceMs, 1));
    connect(m_silence, &QTimer::timeout, this, [this] { finish(0); });
}

void RelayHttpCall::abort()
{
    finish(0);
}

void RelayHttpCall::connectTo(const QUrl &url)
{
    // abort() may end the call before the queued start has run; no socket is opened then.
    if (m_done)
        return;
    m_url = url;
    m_in.clear();
    m_headDone = false;
    m_status = 0;
    m_location.clear();
    m_length = 0;
    m_inChunk = false;
    m_result = Result();
    // On a redirect the previous socket is still here. Its signals are cut before abort(), whose
    // disconnected signal would otherwise reach onClosed and end the new hop. Deletion is deferred
    // because this can run inside a signal of that same socket.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    const bool secure = url.scheme() == QLatin1String("https");
    if (secure && !QSslSocket::supportsSsl())
        return finish(0);
    QAbstractSocket *socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket = socket;
    // Qt stops taking bytes from the system once this much waits unread: the peer then waits.
    socket->setReadBufferSize(kSocketBufferBytes);
    connect(socket, &QAbstractSocket::readyRead, this, &RelayHttpCall::onReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &RelayHttpCall::onClosed);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else
            finish(0);
    });
    // Bytes going out restart the timer too, so a slow upload that still moves is not taken for
    // silence.
    connect(socket, &QAbstractSocket::bytesWritten, m_silence, qOverload<>(&QTimer::start));
    m_silence->start();
    if (secure) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        // Over https the request waits for the finished handshake, not just for the TCP
        // connection.
        connect(ssl, &QSslSocket::encrypted, this, &RelayHttpCall::sendRequest);
        ssl->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    } else {
        connect(socket, &QAbstractSocket::connected, this, &RelayHttpCall::sendRequest);
        socket->connectToHost(url.host(), quint16(url.port(80)));
    }
}

void RelayHttpCall::sendRequest()
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    const int defaultPort = m_url.scheme() == QLatin1String("https") ? 443 : 80;
    QByteArray host = QUrl::toAce(m_url.host());
    if (m_url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(m_url.port());
    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : std::as_const(m_request.headers))
        head += name + ": " + value + "\r\n";
    // A POST with an empty body still announces a length of 0, so the server need not guess
    // whether a body follows.
    if (m_request.method != "GET" || !m_request.body.isEmpty())
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    head += "\r\n";
    m_socket->write(head + (m_request.method == "GET" ? QByteArray() : m_request.body));
}

void RelayHttpCall::onReadyRead()
{
    if (m_done)
        return;
    m_silence->start();
    // An incomplete head also leaves this loop; m_in keeps it for the next readyRead. A false from
    // parseBody may mean that a redirect has replaced m_socket, so the loop must not go on.
    while (!m_done && m_socket->bytesAvailable() > 0) {
        m_in += m_socket->read(kSocketBufferBytes);
        if (!m_headDone && !parseHead())
            return;
        // Runs straight after the head even when m_in is empty, which is how an answer with
        // Content-Length 0 completes.
        if (m_headDone && !parseBody())
            return;
    }
}

bool RelayHttpCall::parseHead()
{
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            // Caps a head whose end has not come yet; the check on end below catches one that
            // arrived whole but too long.
            if (m_in.size() > MaxHeadBytes)
                finish(0);
            return false;
        }
        if (end > MaxHeadBytes) {
            finish(0);
            return false;
        }
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        m_in.remove(0, end + 4);
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        bool ok = false;
        const int status = statusLine.size() >= 2 && statusLine.first().startsWith("HTTP/1.")
                               ? statusLine.at(1).toInt(&ok)
                               : 0;
        if (!ok || status < 100 || status > 999) {
            finish(0);
            return false;
        }
        if (status < 200)
            continue; // an interim answer; the real one follows
        m_status = status;
        m_framing = Framing::Close;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Chunked wins over Content-Length in either order: it replaces an earlier Length
            // framing here, and the next branch skips a later length. An m_length left behind does
            // no harm, as the first chunk size overwrites it.
            if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                m_framing = Framing::Chunked;
            } else if (name == "content-length" && m_framing != Framing::Chunked) {
                m_length = value.toLongLong(&ok);
                if (!ok || m_length < 0) {
                    finish(0);
                    return false;
                }
                m_framing = Framing::Length;
            } else if (name == "location") {
                m_location = value;
            }
        }
        m_headDone = true;
        // A declared length over the bound ends the call before any of the body is stored.
        if (m_framing == Framing::Length && m_length > m_request.maxBodyBytes) {
            finish(0, true);
            return false;
        }
        return true;
    }
}

// Checks before it appends, so the stored body never passes maxBodyBytes. A body of exactly that
// size is accepted; with the default of 0 any non-empty body is too big.
bool RelayHttpCall::takeBody(const char *data, qsizetype size)
{
    if (m_result.body.size() + size > m_request.maxBodyBytes) {
        finish(0, true);
        return false;
    }
    m_result.body.append(data, size);
    return true;
}

bool RelayHttpCall::parseBody()
{
    switch (m_framing) {
    case Framing::Close:
        // This framing has no end mark in the data; onClosed completes the answer.
        if (!takeBody(m_in.constData(), m_in.size()))
            return false;
        m_in.clear();
        return true;
    case Framing::Length: {
        // Bytes past the declared length are dropped: with a length of 10, 7 stored and 5 waiting,
        // 3 are taken and the answer is complete.
        const qsizetype take = qsizetype(qMin<qint64>(m_in.size(), m_length - m_result.body.size()));
        if (!takeBody(m_in.constData(), take))
            return false;
        m_in.clear();
        if (m_result.body.size() == m_length) {
            complete();
            return false;
        }
        return true;
    }
    case Framing::Chunked:
        for (;;) {
            if (m_inChunk) {
                const qsizetype take = qsizetype(qMin<qint64>(m_in.size(), m_length));
                if (!takeBody(m_in.constData(), take))
                    return false;
                m_in.remove(0, take);
                m_length -= take;
                if (m_length > 0)
                    return true;
                m_inChunk = false;
            }
            const qsizetype lineEnd = m_in.indexOf("\r\n");
            if (lineEnd < 0) {
                if (m_in.size() > MaxHeadBytes)
                    finish(0);
                // True lets onReadyRead fetch the rest of the size line; false follows the finish
                // above.
                return !m_done;
            }
            const QByteArray line = m_in.left(lineEnd).trimmed();
            m_in.remove(0, lineEnd + 2);
            if (line.isEmpty())
                continue; // the end of the chunk before
            bool ok = false;
            const qsizetype extension = line.indexOf(';');
            // Sizes are hexadecimal and anything after a semicolon is ignored: "1A;x" gives 26.
            m_length = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            if (!ok || m_length < 0) {
                finish(0);
                return false;
            }
            if (m_length == 0) {
                complete(); // trailers, if any, are of no interest
                return false;
            }
            m_inChunk = true;
        }
    }
    return false;
}

// One remote close can be reported by both errorOccurred and disconnected; m_done stops the second
// report. Waiting bytes are parsed first, since they may hold the end of the answer. A connection
// lost inside a Length or Chunked body gives status 0, not a short body.
void RelayHttpCall::onClosed()
{
    if (m_done)
        return;
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    if (m_done)
        return;
    if (m_headDone && m_framing == Framing::Close)
        complete();
    else
        finish(0);
}

void RelayHttpCall::complete()
{
    static const QList<int> redirects = {301, 302, 303, 307, 308};
    if (redirects.contains(m_status) && !m_location.isEmpty()) {
        const QUrl next = m_url.resolved(QUrl::fromEncoded(m_location));
        // Another server, or https to http, would be handed the account token: not followed.
        if (!sameOrigin(m_url, next) || ++m_redirects > MaxRedirects)
            return finish(m_status);
        // After a 303 the next request is a GET without a body; the other codes repeat the method
        // and body unchanged.
        if (m_status == 303) {
            m_request.method = "GET";
            m_request.body.clear();
        }
        return connectTo(next);
    }
    finish(m_status);
}

void RelayHttpCall::finish(int status, bool tooBig)
{
    if (m_done)
        return;
    // Set before the socket is touched, so nothing that abort() triggers can produce a second
    // result.
    m_done = true;
    m_silence->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    m_in.clear();
    Result result;
    result.status = status;
    result.tooBig = tooBig;
    // A failed or cut-off call hands out no partial body.
    if (status > 0)
        result.body = std::move(m_result.body);
    emit finished(result);
}

} // namespace km
