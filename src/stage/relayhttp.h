#pragma once
// One HTTP/1.1 call to the relay, read by our own socket so that its answer is bounded where it
// enters the process. Qt's network access reads answers on a thread of its own, into buffers
// that grow as fast as the peer sends, and hands them on only later: an answer that streams on
// took hundreds of MB before any cut could land. Here the socket's read buffer is small, the
// body is counted as it is read, and past the bound the call ends at once.
//
// What the relay needs and no more: GET and POST, Content-Length, chunked or read-to-close
// bodies, https through QSslSocket with the system's certificate checks, redirects within the
// same origin only (so the account token never goes to another server), one connection per
// call ("Connection: close"), a silence timeout.
//
// Threading: the thread that starts the call.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QAbstractSocket;
class QTimer;

namespace km {

class RelayHttpCall : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method; // "GET" or "POST"
        QUrl url;          // http or https
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int silenceMs = 5000;      // the call fails when nothing moves for this long
        qint64 maxBodyBytes = 0;   // the answer's body is cut off past this
    };

    struct Result {
        int status = 0;       // 0 when no whole answer came
        QByteArray body;
        bool tooBig = false;  // the body passed maxBodyBytes and the call was cut off
    };

    static constexpr int MaxHeadBytes = 16 * 1024;
    static constexpr int MaxRedirects = 5;

    // Starts the call; finished() comes exactly once, later, unless the call is deleted first.
    static RelayHttpCall *start(const Request &request, QObject *parent);
    // Ends the call now; finished() comes with status 0.
    void abort();

signals:
    void finished(const km::RelayHttpCall::Result &result);

private:
    RelayHttpCall(const Request &request, QObject *parent);
    void connectTo(const QUrl &url);
    void sendRequest();
    void onReadyRead();
    void onClosed();
    // Reads what waits in m_in; false once the answer is complete or the call has ended.
    bool parseHead();
    bool parseBody();
    void complete();
    void finish(int status, bool tooBig = false);
    bool takeBody(const char *data, qsizetype size);

    Request m_request;
    QUrl m_url;
    int m_redirects = 0;
    QAbstractSocket *m_socket = nullptr;
    QTimer *m_silence = nullptr;
    QByteArray m_in;
    enum class Framing { Length, Chunked, Close } m_framing = Framing::Close;
    bool m_headDone = false;
    int m_status = 0;
    QByteArray m_location;
    qint64 m_length = 0;     // Content-Length, or the size of the chunk being read
    bool m_inChunk = false;  // inside a chunk's data (Chunked)
    Result m_result;
    bool m_done = false;
};

} // namespace km
Q_DECLARE_METATYPE(km::RelayHttpCall::Result)
