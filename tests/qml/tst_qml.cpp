// Qt Quick Test's entry for the screens' QML: every test file gets an engine that sees the
// Kelmarra.Ui module and a real stage controller, as the screen host gives them.

#include "stagelinkprobe.h"

#include "show/show.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/uicore/triggertap.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QStandardPaths>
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
    }

private:
    km::Show m_show;
    std::unique_ptr<km::ui::TriggerTap> m_tap;
    std::unique_ptr<km::ui::StageController> m_controller;
    std::unique_ptr<km::ui::StagePreview> m_preview;
    km::test::ValueProbe m_probe;
    km::test::FedStageLink m_fedLink;
};

QUICK_TEST_MAIN_WITH_SETUP(kelmarra_qml, Setup)

#include "tst_qml.moc"
