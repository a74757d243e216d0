// Qt Quick Test's entry for the screens' QML: every test file gets an engine that sees the
// Kelmarra.Ui module and a real stage controller, as the screen host gives them. Beside them:
// the stage link's probes ("valueProbe", "fedLink", from stagelinkprobe.h), the type
// TestStageLink of the module Kelmarra.Test (a real stage link the test answers for), real stage links
// for the link meter ("localLink", a link to this player's own bus that was
// never bound, and "remoteLink", a link to another player aimed at a loopback port where nothing
// listens) and the palette worked out by an outside script
// ("themeReference", empty with the reason in "themeReferenceMissing" when it could not run),
// and the screens' test bench ("bench", bench/screenbench.h): typed fakes of the back end and
// a way to build a screen on them.

#include "screenbench.h"
#include "stagelinkprobe.h"
#include "teststagelink.h"

#include "show/show.h"
#include "ui/remotestageproxy.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/uicore/localstagelink.h"
#include "ui/uicore/triggertap.h"

#include <QJsonDocument>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQml/qqml.h>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace {

km::Song song(const QString &title, int select, const QList<double> &cueTimes)
{
    km::Song song;
    song.songId = title.toLower();
    song.title = title;
    song.songSelect = select;
    song.triggerMode = QStringLiteral("timeline");
    for (double at : cueTimes) {
        km::Cue cue;
        cue.timeMs = at;
        cue.durationMs = 1000;
        song.cues.append(cue);
    }
    return song;
}

// A loopback port that nobody listens on: taken, then given back.
quint16 closedLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The palette's luminances and contrasts as the outside script works them out.
QVariantMap themeReference(QString *missing)
{
    QProcess script;
    script.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KM_PEERS_DIR "/theme_luminance.py")});
    if (!script.waitForFinished(20000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        *missing = QStringLiteral("the palette script did not run: %1").arg(script.errorString());
        return {};
    }
    const QVariantMap reference = QJsonDocument::fromJson(script.readAllStandardOutput()).toVariant().toMap();
    if (reference.isEmpty())
        *missing = QStringLiteral("the palette script printed no JSON object");
    return reference;
}

} // namespace

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QStandardPaths::setTestModeEnabled(true); // the App controller's remote players file

        m_show.songs = {song(QStringLiteral("Opener"), 1, {0}), song(QStringLiteral("Closer"), 2, {0, 4000})};
        m_tap = std::make_unique<km::ui::TriggerTap>(nullptr);
        km::ui::StageWiring wiring;
        wiring.show = &m_show;
        wiring.triggerTap = m_tap.get();
        wiring.armedIndex = 0;
        m_controller = std::make_unique<km::ui::StageController>(wiring, km::ui::VenueSetup());
        m_preview = std::make_unique<km::ui::StagePreview>(nullptr, &m_show);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("stage"), m_controller.get());
        context->setContextProperty(QStringLiteral("preview"), m_preview.get());
        context->setContextProperty(QStringLiteral("startPage"), QStringLiteral("running"));
        context->setContextProperty(QStringLiteral("startWidth"), 0);
        context->setContextProperty(QStringLiteral("startHeight"), 0);

        context->setContextProperty(QStringLiteral("valueProbe"), &m_probe);
        context->setContextProperty(QStringLiteral("fedLink"), &m_fedLink);
        // A stage link the test answers for, made afresh by each test that needs one.
        qmlRegisterType<km::test::TestStageLink>("Kelmarra.Test", 1, 0, "TestStageLink");

        m_remote = std::make_unique<km::ui::RemoteStageProxy>();
        km::ui::StageRemoteDevice device;
        device.playerId = QStringLiteral("plr-closed");
        device.address = QStringLiteral("127.0.0.1");
        device.port = closedLoopbackPort();
        device.deviceId = QStringLiteral("dev-meter");
        device.secret = QString(43, QLatin1Char('A'));
        device.role = QStringLiteral("crew");
        m_remote->connectToPlayer(device);
        context->setContextProperty(QStringLiteral("remoteLink"), m_remote.get());
        context->setContextProperty(QStringLiteral("localLink"), &m_local);

        qmlRegisterAnonymousType<km::test::FakeApp>("Kelmarra.Bench", 1);
        context->setContextProperty(QStringLiteral("bench"), new km::test::ScreenBench(engine, engine));

        QString missing;
        context->setContextProperty(QStringLiteral("themeReference"), themeReference(&missing));
        context->setContextProperty(QStringLiteral("themeReferenceMissing"), missing);
        // Where a test may write the files a screen reads (a picture it must load afresh). Made
        // here, not with the set-up object: that is made before the application, whose name is
        // what says whose a temporary folder is ("qt_temp" names nobody's).
        m_scratch = std::make_unique<QTemporaryDir>();
        context->setContextProperty(QStringLiteral("scratchFolder"), m_scratch->path());
    }

private:
    km::Show m_show;
    std::unique_ptr<km::ui::TriggerTap> m_tap;
    std::unique_ptr<km::ui::StageController> m_controller;
    std::unique_ptr<km::ui::StagePreview> m_preview;
    km::test::ValueProbe m_probe;
    km::test::FedStageLink m_fedLink;
    std::unique_ptr<km::ui::RemoteStageProxy> m_remote;
    km::ui::LocalStageLink m_local;
    std::unique_ptr<QTemporaryDir> m_scratch;
};

QUICK_TEST_MAIN_WITH_SETUP(kelmarra_qml, Setup)

#include "tst_qml.moc"
