/*
 * Checks the printed camera list and the camera check that runs before a show, both by comparing
 * captured output line for line. Band profiles come from JSON text and cameras from a temporary
 * folder or a hand-made list, so no real device is needed. The rows follow how a name is resolved:
 * first the active band's names, then the machine's, then the text itself as a camera name or
 * number. Column widths and wording are part of what is compared, so a change to the printed text
 * has to be made here too.
 */
#include "kmtest.h"
#include "capture.h"

#include "app/cameracheck.h"
#include "app/listings.h"
#include "platform/v4l2cameras.h"
#include "show/bandprofiles.h"
#include "show/json.h"
#include "video/camerasource.h"
#include "video/cameratest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <linux/videodev2.h>

using km::test::StreamCapture;

namespace {

// Goes through the same two parsing steps for each test's JSON. The assert stops a debug build on
// malformed test data, before it can show up as a puzzling difference in the output.
km::BandProfiles profiles(const QByteArray &json)
{
    QString error;
    const km::JsonValue root = km::parseJson(json, &error);
    Q_ASSERT(error.isEmpty());
    return km::parseBandProfiles(root);
}

// A band that names two cameras here and one that is not plugged in, and a machine block.
const QByteArray kBands = R"({
  "bands": [{"id": "acme", "name": "ACME Live",
             "cameras": {"drums": "HD Webcam", "crowd": "/dev/video4", "keys": "Keys Cam", "side": "1"}}],
  "cameras": {"stage": "Studio", "DRUMS": "ignored"},
  "active": "acme"
})";

// Builds a camera without a device folder. The number is what the listing prints and what a
// numeric name refers to; sameNameBefore counts earlier cameras of the same name.
km::CameraDevice camera(int number, const char *name, const char *path, int sameNameBefore = 0)
{
    km::CameraDevice c;
    c.number = number;
    c.name = QLatin1String(name);
    c.path = QLatin1String(path);
    c.sameNameBefore = sameNameBefore;
    c.api = km::CameraApiVideo4Linux;
    return c;
}

} // namespace

class CameraListingsTest : public QObject {
    Q_OBJECT

private slots:
    // Three cameras of one name from a device folder: the later two say which one they are.
    void camerasOfOneName()
    {
        // Empty files play the device nodes. Their names skip numbers on purpose of the test: the
        // cameras come out as 0, 1 and 2 although the nodes are video0, video2 and video4.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *node : {"video0", "video2", "video4"}) {
            QFile file(dir.filePath(QLatin1String(node)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Replaces asking the device, which plain files could not answer. It ignores the path, so
        // all three nodes report the same name, and it sets the capture flag that marks a node as
        // a camera to read from.
        const auto query = [](const QString &, km::V4l2Capabilities *caps) {
            caps->card = "HD Webcam";
            caps->capabilities = V4L2_CAP_VIDEO_CAPTURE;
            return true;
        };
        const QList<km::CameraDevice> cameras = km::CameraSource::listCameras(km::V4l2Cameras(dir.path(), query));

        StreamCapture out(stdout);
        km::printCameras(profiles(kBands), cameras);
        const QString folder = dir.path();
        // drums asks for "HD Webcam" and gets the first of the three, camera 0. side is "1" and is
        // taken as a number. crowd is not here because the nodes lie in the temporary folder, not
        // under /dev. The machine's "DRUMS" has no line, since the band already names drums and
        // case does not count, while its "stage" is added after the band's names.
        QCOMPARE(out.takeLines(), (QStringList {
                     QStringLiteral("Cameras:"),
                     QStringLiteral("  camera 0  HD Webcam"),
                     QStringLiteral("            %1/video0").arg(folder),
                     QStringLiteral("  camera 1  HD Webcam (the 2 one of this name)"),
                     QStringLiteral("            %1/video2").arg(folder),
                     QStringLiteral("  camera 2  HD Webcam (the 3 one of this name)"),
                     QStringLiteral("            %1/video4").arg(folder),
                     QStringLiteral("Camera names for ACME Live:"),
                     QStringLiteral("  drums            HD Webcam                        camera 0"),
                     QStringLiteral("  crowd            /dev/video4                      not here tonight"),
                     QStringLiteral("  keys             Keys Cam                         not here tonight"),
                     QStringLiteral("  side             1                                camera 1"),
                     QStringLiteral("  stage            Studio                           not here tonight"),
                     QStringLiteral("  (check one before the doors open with --camera-test NAME)"),
                 }));
    }

    void withoutBandOrNames_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("names"); // the lines between the cameras and the closing line
        // The band has a camera name, but no "active" picks the band, so its drums entry must not
        // appear and the heading carries no band name.
        QTest::newRow("no band tonight: the machine's names")
            << QByteArray(R"({"bands": [{"id": "acme", "cameras": {"drums": "0"}}], "cameras": {"stage": "Studio Cam"}})")
            << QStringList {QStringLiteral("Camera names:"),
                            QStringLiteral("  stage            Studio Cam                       camera 0")};
        // With nothing mapped, the heading goes too: the closing line follows straight after the
        // cameras.
        QTest::newRow("no names at all") << QByteArray(R"({"bands": [{"id": "acme"}], "active": "acme"})") << QStringList();
    }

    void withoutBandOrNames()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, names);
        StreamCapture out(stdout);
        // The empty path means there is no second line under the camera, unlike in the folder test
        // above.
        km::printCameras(profiles(json), {camera(0, "Studio Cam", "")});
        const QStringList expected = QStringList {QStringLiteral("Cameras:"), QStringLiteral("  camera 0  Studio Cam")}
            + names + QStringList {QStringLiteral("  (check one before the doors open with --camera-test NAME)")};
        QCOMPARE(out.takeLines(), expected);
    }

    void cameraCheck_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QStringList>("err");
        // The spaces around the name are dropped before the lookup. drums leads to "HD Webcam" and
        // so to camera 0, which is announced on stdout before the preview fails on stderr.
        QTest::newRow("band's name for a camera that is here")
            << " drums " << kBands << QStringList {QStringLiteral("camera 0: HD Webcam. Escape closes it.")}
            << QStringList {QStringLiteral("camera HD Webcam: a camera preview needs a screen")};
        // STAGE finds the machine's "stage" regardless of case. Its value "Studio" is just part of
        // "Studio Cam", and that is enough to find camera 1.
        QTest::newRow("machine's name, the band does not name it")
            << "STAGE" << kBands << QStringList {QStringLiteral("camera 1: Studio Cam. Escape closes it.")}
            << QStringList {QStringLiteral("camera Studio Cam: a camera preview needs a screen")};
        QTest::newRow("machine's names alone without a band")
            << "drums" << QByteArray(R"({"cameras": {"drums": "1"}})")
            << QStringList {QStringLiteral("camera 1: Studio Cam. Escape closes it.")}
            << QStringList {QStringLiteral("camera Studio Cam: a camera preview needs a screen")};
        // "1" is a value in the profiles but not one of the names, so it is read directly as a
        // camera number.
        QTest::newRow("a listed number, unmapped") << "1" << kBands
                                                   << QStringList {QStringLiteral("camera 1: Studio Cam. Escape closes it.")}
                                                   << QStringList {QStringLiteral("camera Studio Cam: a camera preview needs a screen")};
        // The message gives both the name asked for and the camera it stands for, so the user can
        // see which of the two to correct. Nothing is announced on stdout, as no camera was found.
        QTest::newRow("band's name for a camera not here")
            << "keys" << kBands << QStringList()
            << QStringList {QStringLiteral("tonight's \"keys\" camera is \"Keys Cam\", and no camera called \"Keys Cam\" "
                                           "on this machine (see --cameras)")};
        QTest::newRow("unmapped name not here")
            << "piano" << kBands << QStringList()
            << QStringList {QStringLiteral("no camera called \"piano\" on this machine (see --cameras)")};
        // A number gets its own wording with the count of cameras; the list in the test holds two,
        // hence "it has 2".
        QTest::newRow("unmapped number not here")
            << "7" << kBands << QStringList()
            << QStringList {QStringLiteral("there is no camera 7 on this machine; it has 2 (see --cameras)")};
    }

    void cameraCheck()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, json);
        QFETCH(QStringList, out);
        QFETCH(QStringList, err);
        const QList<km::CameraDevice> cameras {camera(0, "HD Webcam", "/dev/video0"), camera(1, "Studio Cam", "/dev/video2")};
        StreamCapture capturedOut(stdout);
        StreamCapture capturedErr(stderr);
        // A camera that is not found and a preview without a screen end in the same code, 3, so it
        // is the two captured streams that tell the rows apart.
        const km::ExitCode code = km::runCameraCheck(name, profiles(json), cameras, km::CameraTestSetup());
        // This program has no screen, so every preview that gets as far as its window fails.
        QCOMPARE(int(code), 3);
        QCOMPARE(capturedOut.takeLines(), out);
        QCOMPARE(capturedErr.takeLines(), err);
    }
};

KM_TEST(CameraListingsTest, "tst_cameralistings")

#include "tst_cameralistings.moc"
