/*
 * Checks how V4l2Cameras turns the video nodes of a folder into a list of cameras, and how
 * queryV4l2Node() answers for paths that are no camera. Two tests fill a temporary folder with
 * empty files and use FakeNodes as the query, so capabilities come from a table and the questions
 * are counted. The third puts a missing path, a plain file, a FIFO and /dev/null to the real
 * query, on another thread so that a hang can be noticed.
 */
#include "kmtest.h"

#include "platform/v4l2cameras.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include <linux/videodev2.h>
#include <sys/stat.h>

using km::V4l2Capabilities;
using km::V4l2Cameras;

namespace {

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

constexpr std::uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE;
constexpr std::uint32_t kMeta = V4L2_CAP_META_CAPTURE;
constexpr std::uint32_t kDeviceCaps = V4L2_CAP_DEVICE_CAPS;

// Answers for the nodes of a fake folder, by file name; a node without an answer fails.
struct FakeNodes {
    QHash<QString, V4l2Capabilities> answers;
    // Counts questions that fail as well; mutable because query() is const.
    mutable int asked = 0;

    km::V4l2Query query() const
    {
        // The query points back at this object, which must outlive it; a change to answers shows
        // in the next question.
        return [this](const QString &path, V4l2Capabilities *caps) {
            ++asked;
            const auto it = answers.constFind(path.section(QLatin1Char('/'), -1));
            if (it == answers.constEnd())
                return false;
            *caps = *it;
            return true;
        };
    }
};

QStringList described(const QList<km::V4l2Camera> &cameras, const QString &folder)
{
    QStringList out;
    // The temporary folder's name differs from run to run, so a fixed mark replaces it. The
    // brackets make an empty card name or trailing spaces visible.
    for (const km::V4l2Camera &camera : cameras)
        out << QString(camera.path).replace(folder, QStringLiteral("<dev>")) + QStringLiteral(" [") + camera.card
                + QLatin1Char(']');
    return out;
}

} // namespace

class V4l2CamerasTest : public QObject {
    Q_OBJECT

private slots:
    void listsCaptureNodes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *name : {"video0", "video1", "video2", "video9", "video10", "video11", "video3x", "videoX",
                                 "video", "notvideo5", "video-1"})
            QVERIFY(touch(dir.filePath(QLatin1String(name))));
        // A folder with a proper node name, and an answer below that would make it a camera: only
        // its being a folder keeps it out.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("video4")));

        FakeNodes nodes;
        // A webcam: its capture node, then its metadata node, which the device as a whole
        // says can capture, but the node itself cannot.
        nodes.answers[QStringLiteral("video0")] = {"HD Webcam", kCapture | kMeta | kDeviceCaps, kCapture};
        nodes.answers[QStringLiteral("video1")] = {"HD Webcam", kCapture | kMeta | kDeviceCaps, kMeta};
        // An old driver without per-node capabilities.
        nodes.answers[QStringLiteral("video2")] = {"Capture Card  ", kCapture, 0};
        // A camera without a card name is still listed, with an empty one.
        nodes.answers[QStringLiteral("video9")] = {QByteArray(), kCapture | kDeviceCaps, kCapture};
        nodes.answers[QStringLiteral("video10")] = {"Cam\xc3\xa9ra", kCapture | kDeviceCaps, kCapture};
        // video11 does not answer; the other names are not nodes of ours.
        for (const char *name : {"video3x", "videoX", "video", "notvideo5", "video-1", "video4"})
            nodes.answers[QLatin1String(name)] = {"Not a camera", kCapture, 0};

        const QList<km::V4l2Camera> cameras = V4l2Cameras(dir.path(), nodes.query()).list();
        // The order is by number: sorted as text, video10 would come before video2.
        QCOMPARE(described(cameras, dir.path()), (QStringList {
                     "<dev>/video0 [HD Webcam]",
                     "<dev>/video2 [Capture Card]",
                     "<dev>/video9 []",
                     QStringLiteral("<dev>/video10 [Caméra]"),
                 }));
        // Nodes 0, 1, 2, 9, 10 and 11: the one that fails counts too, while the wrong names and
        // the folder are turned away unasked.
        QCOMPARE(nodes.asked, 6);
    }

    void boundsWhatItAsksAndLists()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FakeNodes nodes;
        for (int k = 0; k < 300; ++k) {
            const QString name = QStringLiteral("video%1").arg(k);
            QVERIFY(touch(dir.filePath(name)));
            // Only every fifth node is a camera, so the node limit is reached before the camera limit.
            if (k % 5 == 0)
                nodes.answers[name] = {"cam", kCapture, 0};
        }
        // Asking nodes 0 to N-1 finds one camera at each multiple of five. With N = 12 these are
        // 0, 5 and 10, and 12 / 5 + 1 = 3; an N that is itself a multiple of five would give one
        // fewer than this formula.
        QCOMPARE(V4l2Cameras(dir.path(), nodes.query()).list().size(), V4l2Cameras::kMaxNodesAsked / 5 + 1);
        QCOMPARE(nodes.asked, V4l2Cameras::kMaxNodesAsked);

        // With every node a camera, the camera limit is reached first, and the asking must stop
        // there too.
        for (int k = 0; k < 300; ++k)
            nodes.answers[QStringLiteral("video%1").arg(k)] = {"cam", kCapture, 0};
        nodes.asked = 0;
        QCOMPARE(V4l2Cameras(dir.path(), nodes.query()).list().size(), V4l2Cameras::kMaxCameras);
        QCOMPARE(nodes.asked, V4l2Cameras::kMaxCameras);
    }

    // The real question refuses what is not a V4L2 node, and never waits on a FIFO.
    void realQueryRefusesOtherNodes_data()
    {
        // A kind that starts with a slash is itself the path to ask; the others say what to make
        // at video0 in the temporary folder.
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("regular file") << "file";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("character device that is no camera") << "/dev/null";
    }

    void realQueryRefusesOtherNodes()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(QStringLiteral("video0"));
        if (kind == QLatin1String("file"))
            QVERIFY(touch(path));
        else if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (kind.startsWith(QLatin1Char('/')))
            path = kind;

        auto asked = std::async(std::launch::async, [path] {
            V4l2Capabilities caps;
            return km::queryV4l2Node(path, &caps);
        });
        const bool blocked = asked.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        // A future from std::async waits for its thread when destroyed, so a reader left stuck
        // would hang the test on its way out instead of letting it fail.
        if (blocked) {
            QFile writer(path); // lets a reader stuck on the FIFO go
            writer.open(QIODevice::WriteOnly);
        }
        QVERIFY2(!blocked, "the question blocked");
        QVERIFY(!asked.get());
        // /dev/null lies outside the temporary folder, so listing the folder would tell nothing
        // about it.
        if (kind != QLatin1String("/dev/null"))
            QVERIFY(V4l2Cameras(dir.path()).list().isEmpty());
    }
};

KM_TEST(V4l2CamerasTest, "tst_v4l2cameras")

#include "tst_v4l2cameras.moc"
