/*
 * Checks how CameraSource lists cameras, picks one from a typed name or number, resolves a cue's
 * role to a camera, and builds the address and demuxer options for opening it. No real camera is
 * needed: a scratch folder and a lambda stand in for the device nodes and their answers, and
 * kCameras for the machine's cameras. Most tests come as pairs, a _data slot filling rows that the
 * slot of the same name fetches by column name. Error texts are compared whole, so a change of
 * wording in CameraSource has to be made here too.
 */
#include "kmtest.h"

#include "platform/v4l2cameras.h"
#include "show/bandprofiles.h"
#include "video/camerasource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <linux/videodev2.h>

using km::CameraDevice;
using km::CameraSource;

namespace {

// sameNameBefore keeps its default here, even for the second "HD Webcam" of kCameras. In that list
// each number equals the position, which cueCamera() relies on when it uses one value as both
// number and index.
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
        // Empty files are enough, since the query below answers for them. The gap at video4
        // separates number from node: video5 is fifth in the list, so it gets number 4 and the
        // made-up name "camera 4".
        for (const char *node : {"video0", "video1", "video2", "video3", "video5"}) {
            QFile file(dir.filePath(QLatin1String(node)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Stands in for asking the driver. The last part of the path decides the card name, and
        // the empty one for video5 is what forces the fallback name.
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
        // The last value is sameNameBefore. "Other" sits between the webcams without breaking
        // their count: video0, video2 and video3 get 0, 1 and 2.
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
        // An index into kCameras; a negative one also makes pickCamera() expect the error text.
        QTest::addColumn<int>("picked"); // -1: none
        QTest::addColumn<QString>("error");
        QTest::newRow("by number") << "1" << 1 << QString();
        QTest::newRow("number, blanks around") << " 2 " << 2 << QString();
        // The 6 in this text and the next is the size of kCameras, so adding a camera there
        // changes both.
        QTest::newRow("number out of range")
            << "9" << -1 << "there is no camera 9 on this machine; it has 6 (see --cameras)";
        QTest::newRow("negative number") << "-1" << -1 << "there is no camera -1 on this machine; it has 6 (see --cameras)";
        // Not a number as a whole, so it is matched as text and found inside "Stage 12abc", index
        // 5. Reading just the leading digits would ask for camera 12.
        QTest::newRow("digits then letters is a name") << "12abc" << 5 << QString();
        QTest::newRow("blank: the first") << "   " << 0 << QString();
        QTest::newRow("exact name, first of two") << "HD Webcam" << 0 << QString();
        // "cam" at index 3 comes first in the list, yet the exact "Cam" at index 4 wins.
        QTest::newRow("exact beats ignoring case") << "Cam" << 4 << QString();
        // No name is exactly "CAM". "Studio Cam" at index 2 contains it, but a whole name in
        // another case goes first, and of "cam" and "Cam" the earlier one is taken.
        QTest::newRow("ignoring case") << "CAM" << 3 << QString();
        QTest::newRow("ignoring case beats a part") << "studio cam" << 2 << QString();
        QTest::newRow("part of a name") << "webcam" << 0 << QString();
        QTest::newRow("device path, any case") << "/DEV/VIDEO4" << 2 << QString();
        // The message quotes the wanted name without the blanks around it.
        QTest::newRow("nothing") << " Drum Cam " << -1 << "no camera called \"Drum Cam\" on this machine (see --cameras)";
    }

    void pickCamera()
    {
        QFETCH(QString, wanted);
        QFETCH(int, picked);
        QFETCH(QString, error);
        // A marker value: finding it again after a successful pick shows that the caller's text is
        // left alone.
        QString why = QStringLiteral("untouched");
        const CameraDevice *got = CameraSource::pickCamera(kCameras, wanted, &why);
        if (picked < 0) {
            QCOMPARE(got, nullptr);
            QCOMPARE(why, error);
        } else {
            // Compares addresses: the result points into the list itself and is no copy, so it is
            // good only while that list's data lives.
            QCOMPARE(got, &kCameras.at(picked));
            QCOMPARE(why, QStringLiteral("untouched"));
        }
        QCOMPARE(CameraSource::pickCamera(kCameras, wanted, nullptr), got);
    }

    void pickFromNoCameras()
    {
        QString why;
        // With no cameras at all, even a number gets the general advice instead of the "there is
        // no camera 0" form.
        QCOMPARE(CameraSource::pickCamera({}, QStringLiteral("0"), &why), nullptr);
        QCOMPARE(why, QStringLiteral("No camera found. Plug the camera in, give it a moment to wake up, and ask again "
                                     "with --cameras."));
        QCOMPARE(CameraSource::noCameraText(), why);
    }

    void cueCamera_data()
    {
        QTest::addColumn<QStringList>("band"); // role, device, role, device ...
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("camera");       // -1: not found
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("problem");
        // Role and device alternate. "Nikon" must stay out of kCameras, or the "device not here"
        // row loses its meaning.
        const QStringList band {"drums", "Studio Cam", "Crowd", "webcam", "keys", "Nikon"};
        QTest::newRow("exact role") << band << "drums" << 2 << "Studio Cam" << QString();
        // The device column keeps the band's own word, "webcam", while the camera found through it
        // is "HD Webcam" at index 0.
        QTest::newRow("role in another case") << band << " crowd " << 0 << "webcam" << QString();
        // Taking the first role that matches in any case would give "Drums" and so "cam", index 3;
        // the exact "drums" further on leads to index 2.
        QTest::newRow("exact role before another case")
            << QStringList {"Drums", "cam", "drums", "Studio Cam"} << "drums" << 2 << "Studio Cam" << QString();
        QTest::newRow("role the band lacks")
            << band << "bass" << -1 << QString()
            << "tonight's band has no camera called \"bass\"; it names drums, Crowd, keys (bands.json, cameras)";
        QTest::newRow("no roles at all")
            << QStringList() << "drums" << -1 << QString()
            << "this rig has no cameras named yet: add a \"cameras\" block to bands.json saying which camera here is "
               "the \"drums\" one";
        QTest::newRow("device not here")
            << band << "keys" << -1 << "Nikon"
            << "\"keys\" is this rig's \"Nikon\", and no camera called \"Nikon\" on this machine (see --cameras)";
        QTest::newRow("no role named") << band << "  " << -1 << QString() << "it asks for a camera but names none";
    }

    void cueCamera()
    {
        QFETCH(QStringList, band);
        QFETCH(QString, role);
        QFETCH(int, camera);
        QFETCH(QString, device);
        QFETCH(QString, problem);
        QList<km::CameraName> pairs;
        // Testing i + 1 keeps the second read inside the list; an empty band gives no pairs.
        for (int i = 0; i + 1 < band.size(); i += 2)
            pairs.append({band.at(i), band.at(i + 1)});
        const km::CueCamera cue = CameraSource::cueCamera(pairs, kCameras, role);
        QCOMPARE(cue.found, camera >= 0);
        // When nothing is found the row holds -1, so the returned camera must carry number -1 as
        // well.
        QCOMPARE(cue.camera.number, camera);
        if (camera >= 0)
            QCOMPARE(cue.camera.name, kCameras.at(camera).name);
        QCOMPARE(cue.device, device);
        QCOMPARE(cue.problem, problem);
    }

    void cameraUrl_data()
    {
        // The raw value of CameraApi. The rows take 0 as none, 1 as DirectShow, 2 as Video4Linux
        // and 3 as AVFoundation, so renumbering the enum breaks them.
        QTest::addColumn<int>("api");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("sameNameBefore");
        QTest::addColumn<QString>("url");
        QTest::newRow("Video4Linux") << 2 << 0 << "HD Webcam" << "/dev/video0" << 0 << "av://v4l2:/dev/video0";
        QTest::newRow("Video4Linux without a path") << 2 << 0 << "HD Webcam" << QString() << 0 << QString();
        QTest::newRow("no api") << 0 << 0 << "HD Webcam" << "/dev/video0" << 0 << QString();
        // The address holds just the name, even for the second camera of that name; the count
        // travels in demuxerOptions() as video_device_number.
        QTest::newRow("DirectShow") << 1 << 1 << "HD Webcam" << QString() << 1 << "av://dshow:video=HD Webcam";
        QTest::newRow("DirectShow without a name") << 1 << 1 << QString() << QString() << 0 << QString();
        QTest::newRow("AVFoundation by name") << 3 << 0 << "FaceTime HD" << QString() << 0 << "av://avfoundation:FaceTime HD";
        // The name alone would not tell this camera from the earlier one, so its number, 3, goes
        // into the address.
        QTest::newRow("AVFoundation, second of a name") << 3 << 3 << "FaceTime HD" << QString() << 1 << "av://avfoundation:3";
        // FFmpeg's avfoundation input splits its device string at a colon into video and audio, so
        // such a name gives way to the number.
        QTest::newRow("AVFoundation, colon in the name") << 3 << 2 << "Cam: left" << QString() << 0 << "av://avfoundation:2";
        QTest::newRow("AVFoundation, nothing to open") << 3 << -1 << QString() << QString() << 0 << QString();
    }

    void cameraUrl()
    {
        QFETCH(int, api);
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(int, sameNameBefore);
        QFETCH(QString, url);
        CameraDevice device;
        device.api = km::CameraApi(api);
        device.number = number;
        device.name = name;
        device.path = path;
        device.sameNameBefore = sameNameBefore;
        QCOMPARE(CameraSource::cameraUrl(device), url);
    }

    void demuxerOptions_data()
    {
        QTest::addColumn<int>("api");
        QTest::addColumn<int>("sameNameBefore");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("framerate");
        QTest::addColumn<QString>("options");
        QTest::newRow("size and rate") << 2 << 0 << 640 << 360 << 30.0 << "fflags=+nobuffer,video_size=640x360,framerate=30";
        // A size needs both sides: width 640 with height -1 yields no video_size, and a rate of 0
        // yields no framerate.
        QTest::newRow("height unset") << 2 << 0 << 640 << -1 << 0.0 << "fflags=+nobuffer";
        QTest::newRow("odd rate") << 2 << 0 << -1 << -1 << 29.97 << "fflags=+nobuffer,framerate=29.97";
        // Six significant digits, not six decimals: 59.940059 becomes 59.9401.
        QTest::newRow("long rate, six digits") << 2 << 0 << -1 << -1 << 59.940059 << "fflags=+nobuffer,framerate=59.9401";
        QTest::newRow("second DirectShow camera of a name")
            << 1 << 1 << -1 << -1 << 0.0 << "fflags=+nobuffer,video_device_number=1";
        // The device path already tells the two cameras apart, so no count is added.
        QTest::newRow("second Video4Linux camera of a name") << 2 << 1 << -1 << -1 << 0.0 << "fflags=+nobuffer";
    }

    void demuxerOptions()
    {
        QFETCH(int, api);
        QFETCH(int, sameNameBefore);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, framerate);
        QFETCH(QString, options);
        CameraDevice device = camera(1, "HD Webcam", "/dev/video2");
        device.api = km::CameraApi(api);
        device.sameNameBefore = sameNameBefore;
        km::CameraSettings settings;
        settings.width = width;
        settings.height = height;
        settings.framerate = framerate;
        QCOMPARE(CameraSource::demuxerOptions(device, settings), options);
    }
};

KM_TEST(CameraSourceTest, "tst_camerasource")

#include "tst_camerasource.moc"
