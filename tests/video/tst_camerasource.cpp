#include "kmtest.h"

#include "platform/v4l2cameras.h"
#include "video/camerasource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <linux/videodev2.h>

using km::CameraDevice;
using km::CameraSource;

namespace {

CameraDevice camera(int number, const char *name, const char *path)
{
    CameraDevice c;
    c.number = number;
    c.name = QString::fromUtf8(name);
    c.path = QString::fromUtf8(path);
    c.api = km::CameraApiVideo4Linux;
    return c;
}

// Two cameras of one name, then names that tell the matching rules apart.
const QList<CameraDevice> kCameras {
    camera(0, "HD Webcam", "/dev/video0"),   camera(1, "HD Webcam", "/dev/video2"),
    camera(2, "Studio Cam", "/dev/video4"),  camera(3, "cam", "/dev/video6"),
    camera(4, "Cam", "/dev/video8"),         camera(5, "Stage 12abc", "/dev/video10"),
};

} // namespace

class CameraSourceTest : public QObject {
    Q_OBJECT

private slots:
    // Cameras of one name count the earlier ones; a nameless one is named by its number.
    void listsFromTheDeviceFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *node : {"video0", "video1", "video2", "video3", "video5"}) {
            QFile file(dir.filePath(QLatin1String(node)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto query = [](const QString &path, km::V4l2Capabilities *caps) {
            const QString node = path.section(QLatin1Char('/'), -1);
            caps->capabilities = V4L2_CAP_VIDEO_CAPTURE;
            caps->card = node == QLatin1String("video5") ? QByteArray() : QByteArray("HD Webcam");
            if (node == QLatin1String("video1"))
                caps->card = "Other";
            return true;
        };
        const QList<CameraDevice> cameras = CameraSource::listCameras(km::V4l2Cameras(dir.path(), query));
        QCOMPARE(cameras.size(), 5);
        const QList<std::tuple<const char *, const char *, int>> expected {
            {"HD Webcam", "video0", 0}, {"Other", "video1", 0}, {"HD Webcam", "video2", 1},
            {"HD Webcam", "video3", 2}, {"camera 4", "video5", 0},
        };
        for (int k = 0; k < cameras.size(); ++k) {
            const auto &[name, node, before] = expected.at(k);
            QCOMPARE(cameras.at(k).number, k);
            QCOMPARE(cameras.at(k).name, QLatin1String(name));
            QCOMPARE(cameras.at(k).path, dir.filePath(QLatin1String(node)));
            QCOMPARE(cameras.at(k).sameNameBefore, before);
            QCOMPARE(int(cameras.at(k).api), int(km::CameraApiVideo4Linux));
        }
    }

    void pickCamera_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("picked"); // -1: none
        QTest::addColumn<QString>("error");
        QTest::newRow("by number") << "1" << 1 << QString();
        QTest::newRow("number, blanks around") << " 2 " << 2 << QString();
        QTest::newRow("number out of range")
            << "9" << -1 << "there is no camera 9 on this machine; it has 6 (see --cameras)";
        QTest::newRow("negative number") << "-1" << -1 << "there is no camera -1 on this machine; it has 6 (see --cameras)";
        QTest::newRow("digits then letters is a name") << "12abc" << 5 << QString();
        QTest::newRow("blank: the first") << "   " << 0 << QString();
        QTest::newRow("exact name, first of two") << "HD Webcam" << 0 << QString();
        QTest::newRow("exact beats ignoring case") << "Cam" << 4 << QString();
        QTest::newRow("ignoring case") << "CAM" << 3 << QString();
        QTest::newRow("ignoring case beats a part") << "studio cam" << 2 << QString();
        QTest::newRow("part of a name") << "webcam" << 0 << QString();
        QTest::newRow("device path, any case") << "/DEV/VIDEO4" << 2 << QString();
        QTest::newRow("nothing") << " Drum Cam " << -1 << "no camera called \"Drum Cam\" on this machine (see --cameras)";
    }

    void pickCamera()
    {
        QFETCH(QString, wanted);
        QFETCH(int, picked);
        QFETCH(QString, error);
        QString why = QStringLiteral("untouched");
        const CameraDevice *got = CameraSource::pickCamera(kCameras, wanted, &why);
        if (picked < 0) {
            QCOMPARE(got, nullptr);
            QCOMPARE(why, error);
        } else {
            QCOMPARE(got, &kCameras.at(picked));
            QCOMPARE(why, QStringLiteral("untouched"));
        }
        QCOMPARE(CameraSource::pickCamera(kCameras, wanted, nullptr), got);
    }

    void pickFromNoCameras()
    {
        QString why;
        QCOMPARE(CameraSource::pickCamera({}, QStringLiteral("0"), &why), nullptr);
        QCOMPARE(why, QStringLiteral("No camera found. Plug the camera in, give it a moment to wake up, and ask again "
                                     "with --cameras."));
        QCOMPARE(CameraSource::noCameraText(), why);
    }
};

KM_TEST(CameraSourceTest, "tst_camerasource")

#include "tst_camerasource.moc"
