/*
 * Finds cameras by matching folder entries named videoN, sorting them by number and putting the
 * query to them in turn; a node is kept when its capabilities include single-planar capture.
 * queryV4l2Node is the query for real devices. Nothing found is kept between calls, so list reads
 * the folder afresh.
 */
#include "v4l2cameras.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// The capture an av://v4l2 stream opens; multi-planar capture is not something it can read.
bool capturesVideo(const V4l2Capabilities &caps)
{
    // A webcam's metadata node can show the capture bit in the whole device's set, so the node's
    // own set decides whenever the driver supplies it.
    const std::uint32_t node = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.deviceCaps : caps.capabilities;
    return (node & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

} // namespace

bool queryV4l2Node(const QString &path, V4l2Capabilities *capabilities)
{
    const QByteArray name = QFile::encodeName(path);
    // Only a character device is opened: a FIFO or a file under that name is not a camera.
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof cap);
    int asked;
    do {
        // The path may have come to name something else between stat and open, so the descriptor
        // is checked again; -2 keeps that refusal apart from -1, which is retried after EINTR.
        asked = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? ::ioctl(fd, VIDIOC_QUERYCAP, &cap) : -2;
    } while (asked == -1 && errno == EINTR);
    ::close(fd);
    if (asked != 0)
        return false;
    const char *card = reinterpret_cast<const char *>(cap.card);
    // The card field is a fixed array, so strnlen stops at its end when no terminator is there.
    capabilities->card = QByteArray(card, qsizetype(::strnlen(card, sizeof cap.card)));
    capabilities->capabilities = cap.capabilities;
    capabilities->deviceCaps = cap.device_caps;
    return true;
}

V4l2Cameras::V4l2Cameras(QString deviceFolder, V4l2Query query)
    : m_deviceFolder(std::move(deviceFolder)), m_query(std::move(query))
{
}

QList<V4l2Camera> V4l2Cameras::list() const
{
    // Nine digits at most keep toInt within the range of int.
    static const QRegularExpression nodeName(QStringLiteral(R"(^video(\d{1,9})$)"));
    // QDir::System brings in device nodes, which QDir::Files alone would leave out.
    const QStringList entries = QDir(m_deviceFolder).entryList({QStringLiteral("video*")},
                                                               QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    QList<std::pair<int, QString>> nodes;
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = nodeName.match(entry);
        if (match.hasMatch())
            nodes.append({match.captured(1).toInt(), entry});
    }
    std::sort(nodes.begin(), nodes.end());
    if (nodes.size() > kMaxNodesAsked)
        nodes.resize(kMaxNodesAsked);

    QList<V4l2Camera> cameras;
    for (const auto &[number, entry] : std::as_const(nodes)) {
        if (cameras.size() == kMaxCameras)
            break;
        const QString path = m_deviceFolder + QLatin1Char('/') + entry;
        V4l2Capabilities caps;
        if (!m_query || !m_query(path, &caps) || !capturesVideo(caps))
            continue;
        cameras.append({path, QString::fromUtf8(caps.card).trimmed()});
    }
    return cameras;
}

} // namespace km
