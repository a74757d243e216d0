#include "stage/remote/wsmaskguard.h"

#include "platform/unreadbytes.h"

#include <QByteArrayView>
#include <QTcpSocket>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace km {

namespace {

constexpr int kMaskBit = 0x80;
constexpr int kLengthBits = 0x7F;
constexpr int kMaskKeyBytes = 4;

// How many bytes of the stream have been taken out of the kernel so far, that is, the offset
// of the first byte not yet in the socket's buffer. Read twice around the counter so that a
// segment arriving in between cannot put the two numbers out of step.
bool bytesTakenFromKernel(qintptr fd, qint64 *taken)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        qint64 before = 0;
        qint64 after = 0;
        tcp_info info {};
        socklen_t size = sizeof info;
        if (!unreadBytesInKernel(fd, &before))
            return false;
        if (::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
            || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            return false;
        if (!unreadBytesInKernel(fd, &after))
            return false;
        if (before == after) {
            *taken = qint64(info.tcpi_bytes_received) - after;
            return true;
        }
    }
    return false;
}

} // namespace

ClientFrameHeads::Verdict ClientFrameHeads::feed(qint64 at, QByteArrayView bytes)
{
    const qint64 end = at + bytes.size();
    while (m_verdict == Verdict::Fine && wantFrom() < end) {
        if (wantFrom() < at)
            return m_verdict = Verdict::LostStep;
        // The head's size is known once its second byte is: 2, the extended length, the mask.
        qsizetype headSize = 2;
        if (m_head.size() >= 2) {
            const int length = uchar(m_head.at(1)) & kLengthBits;
            headSize += (length == 126 ? 2 : length == 127 ? 8 : 0) + kMaskKeyBytes;
        }
        const qsizetype from = qsizetype(wantFrom() - at);
        const qsizetype take = qMin(headSize - m_head.size(), bytes.size() - from);
        m_head.append(bytes.data() + from, take);
        if (m_head.size() == 2 && !(uchar(m_head.at(1)) & kMaskBit))
            return m_verdict = Verdict::Unmasked;
        if (m_head.size() < headSize || headSize == 2)
            continue;
        quint64 payload = uchar(m_head.at(1)) & kLengthBits;
        if (payload >= 126) {
            const qsizetype lengthBytes = payload == 126 ? 2 : 8;
            payload = 0;
            for (qsizetype i = 0; i < lengthBytes; ++i)
                payload = payload << 8 | uchar(m_head.at(2 + i));
            if (payload >> 63)
                return m_verdict = Verdict::Broken;
        }
        m_frameAt += headSize + qint64(payload);
        m_head.clear();
    }
    return m_verdict;
}

WsMaskGuard *WsMaskGuard::watch(QTcpSocket *socket, qint64 headBytes)
{
    qint64 taken = 0;
    if (!socket || !bytesTakenFromKernel(socket->socketDescriptor(), &taken))
        return nullptr;
    auto *guard = new WsMaskGuard(socket, taken - socket->bytesAvailable() + headBytes);
    connect(socket, &QTcpSocket::readyRead, guard, &WsMaskGuard::check);
    guard->check();
    return guard;
}

WsMaskGuard::WsMaskGuard(QTcpSocket *socket, qint64 firstFrameAt)
    : QObject(socket), m_socket(socket), m_heads(firstFrameAt)
{
}

void WsMaskGuard::check()
{
    qint64 taken = 0;
    if (m_refused || !bytesTakenFromKernel(m_socket->socketDescriptor(), &taken))
        return;
    const qint64 waiting = m_socket->bytesAvailable();
    const qint64 bufferAt = taken - waiting;
    if (m_heads.wantFrom() >= taken)
        return;
    const QByteArray bytes = m_socket->peek(waiting);
    switch (m_heads.feed(bufferAt, bytes)) {
    case ClientFrameHeads::Verdict::Fine:
        return;
    case ClientFrameHeads::Verdict::LostStep:
        // Cannot happen while this handler is the socket's first; should it, the frames go
        // unchecked rather than a good phone be turned away.
        disconnect(m_socket, nullptr, this, nullptr);
        return;
    case ClientFrameHeads::Verdict::Unmasked:
    case ClientFrameHeads::Verdict::Broken:
        m_refused = true;
        disconnect(m_socket, nullptr, this, nullptr);
        emit unmaskedFrame();
        return;
    }
}

} // namespace km
