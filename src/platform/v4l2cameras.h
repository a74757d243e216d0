#pragma once
// The cameras this machine can see, through Video4Linux: each /dev/videoN node whose device
// capabilities include video capture is one camera. A webcam usually brings a second node for
// its metadata; that one is not a camera and is not listed.
//
// Listing opens each node just long enough to ask what it is, without blocking, and may run
// on any thread. The folder and the question are injectable, so tests can list a folder of
// their own with made-up answers.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace km {

// What a node says of itself (VIDIOC_QUERYCAP): its card name as raw bytes and both
// capability sets.
struct V4l2Capabilities {
    QByteArray card;
    std::uint32_t capabilities = 0; // the whole physical device
    std::uint32_t deviceCaps = 0;   // this node; valid when capabilities has the device-caps flag
};

// Asks the node at path what it is; false when it is not a character device or does not
// answer as a V4L2 device.
using V4l2Query = std::function<bool(const QString &path, V4l2Capabilities *capabilities)>;

// The real question: the node opened read-only and non-blocking, asked, and closed again.
bool queryV4l2Node(const QString &path, V4l2Capabilities *capabilities);

struct V4l2Camera {
    QString path; // the device node
    QString card; // the card name; may be empty
};

class V4l2Cameras {
public:
    // At most this many cameras are listed, and at most kMaxNodesAsked nodes asked.
    static constexpr int kMaxCameras = 64;
    static constexpr int kMaxNodesAsked = 256;

    explicit V4l2Cameras(QString deviceFolder = QStringLiteral("/dev"), V4l2Query query = queryV4l2Node);

    // The capture nodes in node-number order (video2 before video10).
    QList<V4l2Camera> list() const;

private:
    QString m_deviceFolder;
    V4l2Query m_query;
};

} // namespace km
