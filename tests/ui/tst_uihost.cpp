#include "kmtest.h"
#include "testfiles.h"

#include "platform/ending/interrupt.h"
#include "show/show.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/uihost.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>

using namespace km::ui;

namespace {

// The screens need a GUI application: offscreen, drawn in software.
QCoreApplication *makeGuiApplication(int &argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    return new QGuiApplication(argc, argv);
}
const bool guiApplication = km::test::registerApplication(&makeGuiApplication);

km::Show oneSongShow()
{
    km::Show show;
    km::Song song;
    song.songId = QStringLiteral("opener");
    song.title = QStringLiteral("Opener");
    song.songSelect = 1;
    show.songs = {song};
    return show;
}

// Every QML file the engine is asked to load from here on.
class LoadLog : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile)
            loaded.append(url.toString());
        return url;
    }
    QStringList loaded;
};

} // namespace

// The screen host: the window it brings up, the words when it cannot, and what it owns.
class TestUiHost : public QObject {
    Q_OBJECT

private slots:
    // The App controller reads the per-user remote players file: a test one.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { UiHost::setMainUrlOverride(QUrl()); }

    void startPage_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("withShow");
        QTest::addColumn<QString>("page");
        QTest::newRow("asked for, no show") << "tonight" << false << "tonight";
        QTest::newRow("chosen with a show") << "" << true << "running";
        QTest::newRow("chosen without") << "" << false << "shows";
        QTest::newRow("asked for, with a show") << "settings" << true << "settings";
    }

    void startPage()
    {
        QFETCH(QString, asked);
        QFETCH(bool, withShow);
        QFETCH(QString, page);
        const km::Show show = oneSongShow();
        StageWiring wiring;
        wiring.show = withShow ? &show : nullptr;
        wiring.armedIndex = withShow ? 0 : -1;
        UiHost host(wiring, VenueSetup());
        UiStartOptions options;
        options.page = asked;
        QString error;
        QVERIFY2(host.start(options, &error), qPrintable(error));
        QCOMPARE(host.engine()->rootContext()->contextProperty("startPage").toString(), page);
        QCOMPARE(host.rootWindow()->property("page").toString(), page);
        host.setPage(QStringLiteral("settings"));
        QCOMPARE(host.rootWindow()->property("page").toString(), QStringLiteral("settings"));
    }

    void windowSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("contextWidth");
        QTest::addColumn<QSize>("size");
        QTest::newRow("none asked") << 0 << 0 << 0 << QSize(420, 860);
        QTest::newRow("negative made 0") << -5 << -5 << 0 << QSize(420, 860);
        QTest::newRow("asked") << 600 << 500 << 600 << QSize(600, 500);
    }

    void windowSize()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, contextWidth);
        QFETCH(QSize, size);
        UiHost host{StageWiring(), VenueSetup()};
        UiStartOptions options;
        options.width = width;
        options.height = height;
        QVERIFY(host.start(options, nullptr));
        QCOMPARE(host.engine()->rootContext()->contextProperty("startWidth").toInt(), contextWidth);
        QCOMPARE(host.rootWindow()->size(), size);
    }

    void brokenScreensSayBothErrors()
    {
        UiHost::setMainUrlOverride(QUrl::fromLocalFile(km::test::dataPath("qml/broken/Main.qml")));
        UiHost host{StageWiring(), VenueSetup()};
        QString error;
        QVERIFY(!host.start(UiStartOptions(), &error));
        QVERIFY2(error.startsWith(QStringLiteral("the screens could not be drawn: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("Kelmarra.Nowhere")) && error.contains(QStringLiteral("Kelmarra.Elsewhere")), qPrintable(error));
        QCOMPARE(error.count(QStringLiteral("; ")), 1);
        QVERIFY(host.engine() == nullptr);
        QVERIFY(host.rootWindow() == nullptr);
        // The host is as it was built: a second start with the real screens comes up.
        UiHost::setMainUrlOverride(QUrl());
        QVERIFY(host.start(UiStartOptions(), &error));
    }

    void nothingToLoadSaysSo()
    {
        UiHost::setMainUrlOverride(QUrl(QStringLiteral("qrc:/nothing/here/Main.qml")));
        UiHost host{StageWiring(), VenueSetup()};
        QString error;
        QVERIFY(!host.start(UiStartOptions(), &error));
        QVERIFY2(error.startsWith(QStringLiteral("the screens could not be drawn")), qPrintable(error));
        QVERIFY(host.engine() == nullptr);
    }

    // Opening Qt's file picker on Shows compiles nothing more: the screens compiled it, and the
    // controls it is made of, when they came up. Compiled on the first open, it held the main
    // thread, and the lights, for most of a tenth of a second.
    void showPickerCompiledAtStart()
    {
        UiHost host{StageWiring(), VenueSetup()};
        UiStartOptions options;
        options.page = QStringLiteral("shows");
        QString error;
        QVERIFY2(host.start(options, &error), qPrintable(error));
        QObject *picker = host.rootWindow()->findChild<QObject *>(QStringLiteral("showFilePicker"));
        QVERIFY(picker);
        LoadLog log;
        host.engine()->addUrlInterceptor(&log);
        QVERIFY(QMetaObject::invokeMethod(picker, "open"));
        host.engine()->removeUrlInterceptor(&log);
        QVERIFY(QMetaObject::invokeMethod(picker, "close"));
        QVERIFY2(log.loaded.isEmpty(), qPrintable(log.loaded.join(QStringLiteral(", "))));
    }

    // The picker's kinds of controls are drawn unseen in the window's first frame and go once
    // it is done: kept, they would be drawn, under the page, in every frame of the night.
    void pickersControlsGoAfterTheFirstFrame()
    {
        UiHost host{StageWiring(), VenueSetup()};
        QString error;
        QVERIFY2(host.start(UiStartOptions(), &error), qPrintable(error));
        QObject *drawn = host.rootWindow()->findChild<QObject *>(QStringLiteral("pickerWarmUp"));
        QVERIFY(drawn);
        QVERIFY(drawn->property("active").toBool());
        QSignalSpy frames(host.rootWindow(), &QQuickWindow::frameSwapped);
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!drawn->property("active").toBool(), 20000);
        QVERIFY(!drawn->property("item").value<QObject *>());
    }

    void deletingAnUnstartedHost()
    {
        auto *host = new UiHost(StageWiring(), VenueSetup());
        QPointer<StageController> controller = host->controller();
        QPointer<StagePreview> preview = host->preview();
        QVERIFY(controller && preview);
        bool previewFirst = false;
        connect(preview, &QObject::destroyed, this, [&] { previewFirst = !controller.isNull(); });
        delete host;
        QVERIFY(controller.isNull());
        QVERIFY(preview.isNull());
        QVERIFY(previewFirst);
    }

    // However the player's own end comes (the window closed, "quit" on the screens, a polite
    // kill), the event loop ends with the windows up, the wall's beside the screens': the stage
    // is darkened before any window goes, and on Wayland a window that goes may abort the
    // process.
    void ownEndsLeaveTheWindowUp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window closed") << "close";
        QTest::newRow("quit on the screens") << "quit";
        QTest::newRow("polite kill") << "term";
    }

    void ownEndsLeaveTheWindowUp()
    {
        QFETCH(QString, how);
        UiHost host{StageWiring(), VenueSetup()};
        QVERIFY(host.start(UiStartOptions(), nullptr));
        QQuickWindow *window = host.rootWindow();
        QVERIFY(window && window->handle());
        QWindow wall;
        wall.resize(64, 36);
        wall.show();
        km::quitOnInterrupt();
        QTimer::singleShot(0, this, [&] {
            if (how == QLatin1String("close"))
                window->close();
            else if (how == QLatin1String("quit"))
                host.controller()->quitPlayer();
            else
                ::raise(SIGTERM);
        });
        bool gaveUp = false;
        QTimer::singleShot(30000, this, [&gaveUp] {
            gaveUp = true;
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        QVERIFY2(!gaveUp, "the loop ran on");
        QVERIFY2(window->handle() && window->isVisible(), "the screens' window went with the loop");
        QVERIFY2(wall.handle() && wall.isVisible(), "the wall's window went with the loop");
        QCOMPARE(host.rootWindow(), window);
    }

    // A run that ends without deleting its screens still takes the pairing picture (a live
    // secret) off the disk.
    void removedTracesTakeThePairingPicture()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString picture = QDir(folder.path()).filePath(QStringLiteral("pair-qr.png"));
        StageWiring wiring;
        wiring.app.pairingFolder = folder.path();
        UiHost host(wiring, VenueSetup());
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        host.removeTraces();
        QVERIFY(!QFile::exists(picture));
    }
};

KM_TEST(TestUiHost, "tst_uihost")

#include "tst_uihost.moc"
