// Qt Quick Test's entry for the Lights screen on stand-ins: every test file gets an engine that
// sees the Kelmarra.Ui module, with "stage" and "preview" set to the stand-ins of
// lightsstagefake.h, so a test can lay out any room and read every call the page makes, and
// "frameClock" to run the animation clock ahead of the wall clock.

#include "lightsstagefake.h"
#include "racingframeclock.h"

#include <QQmlContext>
#include <QtQml/qqml.h>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

class Setup : public QObject {
    Q_OBJECT

public:
    // The rows model is handed to QML as a property of the stand-in, as the back end hands it.
    Setup() { qmlRegisterAnonymousType<km::ui::LightRowsModel>("Kelmarra.Ui", 1); }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_stage.reset();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("stage"), &m_stage);
        context->setContextProperty(QStringLiteral("preview"), &m_preview);
        context->setContextProperty(QStringLiteral("frameClock"), &m_frameClock);
    }

private:
    km::test::LightsStageFake m_stage;
    km::test::LightsPreviewFake m_preview {&m_stage};
    km::test::FrameClock m_frameClock;
};

QUICK_TEST_MAIN_WITH_SETUP(kelmarra_lights_qml, Setup)

#include "tst_lightsqml.moc"
