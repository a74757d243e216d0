// The On stage screen in the main window on the real chain: the fixture show, the player, the
// lamp check, the stage tap and an output that keeps every frame, with the trigger tap in
// front, and the screens' own controller and preview over them. What the window draws is read
// back as pixels; what the bar does is read back from the clock and the wire. Beside it, the
// screens' contract with the back end: every page comes up in the main window on the real
// controller and preview over the demo show without one QML warning, so no page binds to a
// name the fakes have and the back end has not.

#include "screenbench.h"
#include "testwait.h"

#include "../app/screensrig.h"
#include "recordingoutput.h"
#include "show/loadshow.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/uihost.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlError>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace km::test;

namespace {

QString fixtureShow() { return dataPath(QStringLiteral("shows/running")); }

// The main window on On stage at the laptop's size, on the demo show, with the screens' own
// controller over the rig's parts.
struct DemoScreen {
    ScreensRig rig;
    std::unique_ptr<km::ui::UiHost> host;

    bool start(QString *error)
    {
        isolateConfig();
        if (!rig.loadDemo()) {
            *error = QStringLiteral("the demo show did not load");
            return false;
        }
        rig.build();
        rig.controller.reset();
        host = std::make_unique<km::ui::UiHost>(rig.wiring, rig.running);
        km::ui::UiStartOptions options;
        options.page = QStringLiteral("running");
        options.width = 1280;
        options.height = 800;
        return host->start(options, error);
    }
};

// The window, its page and what drives it, on the fixture show with extra songs appended.
struct Screen {
    ScreensRig rig;
    RecordingOutput *wire = nullptr;
    std::unique_ptr<km::ui::UiHost> host;

    bool start(int width, int height, const QList<km::Song> &extraSongs = {})
    {
        isolateConfig();
        km::LoadedShow loaded = km::loadShow(fixtureShow());
        if (!loaded.ok)
            return false;
        loaded.show.songs.append(extraSongs);
        rig.useShow(loaded.show, fixtureShow());
        auto recording = std::make_unique<RecordingOutput>();
        wire = recording.get();
        rig.output = std::move(recording);
        rig.build();
        // The screens make their own controller over the same parts, as start-up does.
        rig.controller.reset();
        host = std::make_unique<km::ui::UiHost>(rig.wiring, rig.running);
        km::ui::UiStartOptions options;
        options.page = QStringLiteral("running");
        options.width = width;
        options.height = height;
        QString error;
        if (!host->start(options, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return QTest::qWaitForWindowExposed(window());
    }

    QQuickWindow *window() const { return host->rootWindow(); }
    km::ui::StageController &stage() const { return *host->controller(); }

    template <typename T = QQuickItem>
    T *item(const char *name) const
    {
        return window()->findChild<T *>(QLatin1String(name));
    }
    // Where the stage view drew light index: its lights are one item that says where.
    QPoint lightCentre(int index) const
    {
        auto *lights = item("lights");
        QVariantMap shown;
        QMetaObject::invokeMethod(lights, "light", Q_RETURN_ARG(QVariantMap, shown), Q_ARG(int, index));
        const QRectF box(shown.value(QStringLiteral("x")).toDouble(), shown.value(QStringLiteral("y")).toDouble(),
                         shown.value(QStringLiteral("width")).toDouble(), shown.value(QStringLiteral("height")).toDouble());
        return lights->mapToScene(box.center()).toPoint();
    }
    // The last frame the output was handed for universe 1.
    QByteArray lastFrame() const
    {
        for (qsizetype i = wire->writes.size() - 1; i >= 0; --i) {
            if (wire->writes.at(i).universe == 1)
                return wire->writes.at(i).frame;
        }
        return {};
    }
    // A console line, as start-up passes one to the player and the screens.
    void console(const QString &line)
    {
        rig.player->consoleCommand(line);
        stage().noteConsoleLine(line);
    }
};

km::Song silentSong(const QString &title, int select)
{
    km::Song song;
    song.songId = title.toLower();
    song.title = title;
    song.songSelect = select;
    song.triggerMode = QStringLiteral("timeline");
    return song;
}

QColor pixelAt(const QImage &image, QPoint point)
{
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(QPoint(qRound(point.x() * ratio), qRound(point.y() * ratio)));
}

} // namespace

class TestRunningChain : public QObject {
    Q_OBJECT

private slots:
    void firstCueLightsTheRedPar()
    {
        Screen screen;
        QVERIFY(screen.start(1280, 800));
        QCOMPARE(screen.item<QObject>("armedLine")->property("text").toString(),
                 QStringLiteral("Two Hundred Seconds  (1 of 5)"));
        screen.stage().fireCue(0);
        // On the wire: Par 1 at full red (dimmer, red, green, blue from channel 1), Par 2 dark.
        QTRY_COMPARE_WITH_TIMEOUT(screen.lastFrame().left(8), QByteArray("\xff\xff\x00\x00\x00\x00\x00\x00", 8), 2000);
        // On the screen: the red par's dot red, the unlit one black.
        const QPoint red = screen.lightCentre(0);
        const QPoint dark = screen.lightCentre(1);
        // The lights' picture is painted apart from the show's thread and shown when ready.
        QTRY_VERIFY_WITH_TIMEOUT(pixelAt(screen.window()->grabWindow(), red) == QColor(Qt::red), 10000);
        const QImage image = screen.window()->grabWindow();
        QCOMPARE(pixelAt(image, red), QColor(Qt::red));
        QCOMPARE(pixelAt(image, dark), QColor(Qt::black));
    }

    void dragPutsTheShowWhereTheThumbIs()
    {
        Screen screen;
        QVERIFY(screen.start(1280, 800));
        screen.stage().fireCue(0);
        QQuickItem *scrub = screen.item("scrub");
        QVERIFY(scrub);
        QTRY_VERIFY(scrub->property("draggable").toBool());
        const auto at = [scrub](double fraction) {
            return scrub->mapToScene(QPointF(scrub->width() * fraction, scrub->height() / 2)).toPoint();
        };
        QWindow *window = screen.window();
        QTest::mousePress(window, Qt::LeftButton, {}, at(0.25));
        for (int step = 1; step <= 50; ++step)
            QTest::mouseMove(window, at(0.25 + 0.5 * step / 50), 2);
        QTest::mouseRelease(window, Qt::LeftButton, {}, at(0.75));
        // Within a tick of 150 s, on the last cue, and the last cue's white on the wire.
        QVERIFY2(std::abs(screen.stage().elapsedMs() - 150000) < 250 + 200000.0 / scrub->width(),
                 qPrintable(QString::number(screen.stage().elapsedMs())));
        QTRY_COMPARE_WITH_TIMEOUT(screen.item<QObject>("cueLine")->property("text").toString(),
                                  QStringLiteral("Cue 4 of 4"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.lastFrame().left(4), QByteArray("\xff\xff\xff\xff", 4), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(screen.item<QObject>("clock")->property("text").toString(), QStringLiteral("2:30"), 1000);
    }

    void setListStaysPutWhileCuesCome()
    {
        QList<km::Song> encores;
        for (int i = 1; i <= 8; ++i)
            encores.append(silentSong(QStringLiteral("Encore %1").arg(i), 10 + i));
        Screen screen;
        QVERIFY(screen.start(1280, 540, encores));
        QQuickItem *page = qobject_cast<QQuickItem *>(screen.window()->findChild<QObject *>(QStringLiteral("runningPage")));
        QVERIFY(page);
        page->setProperty("panel", QStringLiteral("songs"));
        auto *list = screen.item("songList");
        QVERIFY(list);
        QTRY_VERIFY(list->property("contentHeight").toDouble() > list->height());
        const double bottom = list->property("contentHeight").toDouble() - list->height();
        list->setProperty("contentY", bottom);
        QVERIFY(QTest::qWaitForWindowExposed(screen.window()));
        QTest::qWait(100);
        const QImage before = screen.window()->grabWindow();
        for (int cue = 1; cue <= 5; ++cue) {
            screen.console(QStringLiteral("cue %1").arg(cue % 4 + 1));
            QTest::qWait(60);
        }
        QTest::qWait(300);
        QCOMPARE(list->property("contentY").toDouble(), bottom);
        // The rows drawn where they were, not just the number.
        const QImage after = screen.window()->grabWindow();
        const QRect rows = list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).toRect();
        QCOMPARE(after.copy(rows), before.copy(rows));
    }

    void everyPageLoadsOnTheDemo()
    {
        DemoScreen screen;
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
        km::ui::UiHost &host = *screen.host;
        QStringList warnings;
        QObject::connect(host.engine(), &QQmlEngine::warnings, host.engine(), [&warnings](const QList<QQmlError> &errors) {
            for (const QQmlError &item : errors)
                warnings.append(item.toString());
        });
        QVERIFY(QTest::qWaitForWindowExposed(host.rootWindow()));
        auto *pages = host.rootWindow()->findChild<QObject *>(QStringLiteral("pages"));
        QVERIFY(pages);
        for (const char *name : {"shows", "tonight", "lights", "running", "remote", "settings", "running"}) {
            host.setPage(QLatin1String(name));
            QTest::qWait(200);
            auto *page = pages->property("item").value<QObject *>();
            QVERIFY2(page, name);
            QVERIFY2(warnings.isEmpty(), qPrintable(QLatin1String(name) + QLatin1String(": ") + warnings.join('\n')));
        }
    }

    // Both On stage's stage panel and Lights watch the rig. Whichever order the loader runs the
    // old page's destruction and the new page's completion in, going from one to the other and
    // back leaves sampling on; a page that shows no rig leaves it off.
    void samplingStaysOnAcrossPages()
    {
        DemoScreen screen;
        QString error;
        QVERIFY2(screen.start(&error), qPrintable(error));
        km::ui::UiHost &host = *screen.host;
        QVERIFY(QTest::qWaitForWindowExposed(host.rootWindow()));
        QVERIFY(host.preview());
        QTRY_VERIFY(host.preview()->isWatching());
        const struct {
            const char *page;
            bool watching;
        } steps[] = {{"lights", true}, {"running", true}, {"shows", false}, {"lights", true}, {"settings", false}, {"running", true}};
        auto *pages = host.rootWindow()->findChild<QObject *>(QStringLiteral("pages"));
        QVERIFY(pages);
        for (const auto &step : steps) {
            host.setPage(QLatin1String(step.page));
            QTest::qWait(200); // past the turn in which the loader swaps the pages
            QVERIFY2(host.preview()->isWatching() == step.watching, step.page);
            if (QLatin1String(step.page) != QLatin1String("lights"))
                continue;
            // Lights opens afresh every time: its own half, no row open, no search.
            QObject *lights = pages->property("item").value<QObject *>();
            QVERIFY(lights);
            QCOMPARE(lights->property("tab").toString(), QStringLiteral("lights"));
            QCOMPARE(lights->property("openId").toString(), QString());
            QCOMPARE(lights->property("swapQuery").toString(), QString());
            lights->setProperty("tab", QStringLiteral("aims"));
            lights->setProperty("openId", QStringLiteral("par-back-1"));
            lights->setProperty("swapQuery", QStringLiteral("wash"));
        }
    }

    // A title with markup on the real window reads as typed, and its picture is never fetched.
    void markupTitleIsText()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        const QString title = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/a.png\">").arg(listener.serverPort());
        Screen screen;
        QVERIFY(screen.start(1280, 800, {silentSong(title, 42)}));
        screen.stage().armSongAt(5);
        QTRY_COMPARE(screen.item<QObject>("armedLine")->property("text").toString(), title + QStringLiteral("  (6 of 6)"));
        QQuickItem *page = qobject_cast<QQuickItem *>(screen.window()->findChild<QObject *>(QStringLiteral("runningPage")));
        page->setProperty("panel", QStringLiteral("songs"));
        QVERIFY(!listener.waitForNewConnection(1500));
        QVERIFY(!listener.hasPendingConnections());
    }
};

static QCoreApplication *makeApplication(int &argc, char **argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
}

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> app(makeApplication(argc, argv));
    TestRunningChain test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_runningchain.moc"
