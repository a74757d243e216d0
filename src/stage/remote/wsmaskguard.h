#pragma once
// RFC 6455 has a client mask every frame it sends, and the server close the connection with
// 1002 on one that is not masked. Qt WebSockets reads a socket's frames itself and takes
// unmasked ones as they come, so this guard reads each frame's head on the raw socket before Qt
// does.
//
// It follows the frames by their place in the byte stream. That place comes from the kernel
// (bytes received on the connection less those not read yet, less what waits in the socket's
// buffer), not from guessing how much Qt has taken, so the guard never loses step with Qt
// however Qt reads. Its readyRead handler must be the socket's first, so that it sees every
// byte before anybody takes it: watch() is called before the socket is handed over.
//
// Threading: the socket's thread.

#include <QByteArray>
#include <QObject>

class QByteArrayView;
class QTcpSocket;

namespace km {

// The heads of a client's frames, read from the stream as its bytes come: the fields every
// frame opens with (RFC 6455 section 5.2), and where the next frame starts.
class ClientFrameHeads {
public:
    enum class Verdict {
        Fine,     // every head so far is masked, or not complete yet
        Unmasked, // a frame came without its mask
        Broken,   // a length with its top bit set, which no frame may have
        LostStep, // bytes the scan needed are gone: it can no longer tell
    };

    explicit ClientFrameHeads(qint64 firstFrameAt) : m_frameAt(firstFrameAt) {}

    // Reads the stream's bytes from offset at on. Bytes before at must have been given before
    // (or be payload the scan skips). A verdict other than Fine stands for good.
    Verdict feed(qint64 at, QByteArrayView bytes);
    // The offset of the first byte the scan has not read yet.
    qint64 wantFrom() const { return m_frameAt + m_head.size(); }

private:
    qint64 m_frameAt;   // where the frame whose head is being read starts
    QByteArray m_head;  // the bytes of that head read so far
    Verdict m_verdict = Verdict::Fine;
};

class WsMaskGuard : public QObject {
    Q_OBJECT
public:
    // Starts reading the heads of socket's frames, which begin headBytes after the first byte
    // now waiting in it (the upgrade request's head comes before). The guard is the socket's
    // child; nullptr when this system cannot say where a socket's bytes stand, in which case
    // frames go unchecked.
    static WsMaskGuard *watch(QTcpSocket *socket, qint64 headBytes);

    // True once an unmasked or broken head came.
    bool refused() const { return m_refused; }
    QTcpSocket *socket() const { return m_socket; }

signals:
    // Said once, when the first bad head comes and before Qt reads it.
    void unmaskedFrame();

private:
    WsMaskGuard(QTcpSocket *socket, qint64 firstFrameAt);
    void check();

    QTcpSocket *m_socket;
    ClientFrameHeads m_heads;
    bool m_refused = false;
};

} // namespace km
