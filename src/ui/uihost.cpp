#include "ui/uihost.h"

#include "platform/ending/endloop.h"

#include "ui/lightrowsmodel.h"
#include "ui/stageappcontroller.h"
#include "ui/stagecontroller.h"
#include "ui/stagepreview.h"
#include "ui/stageremotedirectory.h"
#include "ui/uicore/stagelink.h"

#include <QEvent>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStringList>

// The screens' own module is linked in statically.
Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

namespace km::ui {

namespace {

QUrl &mainUrlOverride()
{
    static QUrl url;
    return url;
}

void registerBackEndTypes()
{
    const char *const module = "Kelmarra.Ui";
    qmlRegisterAnonymousType<StageLink>(module, 1);
    qmlRegisterAnonymousType<StageAppController>(module, 1);
    qmlRegisterAnonymousType<LightRowsModel>(module, 1);
    qmlRegisterAnonymousType<StageRemoteDirectory>(module, 1);
}

} // namespace

const QUrl &UiHost::mainUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt/qml/Kelmarra/Ui/qml/Main.qml"));
    return url;
}

void UiHost::setMainUrlOverride(const QUrl &url) { mainUrlOverride() = url; }

UiHost::UiHost(const StageWiring &wiring, const VenueSetup &setup, QObject *parent)
    : QObject(parent)
{
    m_controller = new StageController(wiring, setup);
    m_preview = new StagePreview(wiring.stageTap, wiring.show);
}

UiHost::~UiHost()
{
    delete m_engine;
    m_engine = nullptr;
    delete m_preview;
    m_preview = nullptr;
    delete m_controller; // waits for a running show import
    m_controller = nullptr;
}

bool UiHost::start(const UiStartOptions &options, QString *error)
{
    // Once a process: the style cannot change after Qt Quick Controls were loaded, which the
    // file picker's warm-up of an earlier start has done.
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        return true;
    }();
    Q_UNUSED(styled);
    registerBackEndTypes();
    if (m_controller && m_preview)
        m_controller->setPreview(m_preview);

    delete m_engine;
    m_filePicker = nullptr;
    m_engine = new QQmlApplicationEngine;
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));

    QString page = options.page;
    if (page.isEmpty())
        page = m_controller && m_controller->showLoaded() ? QStringLiteral("running") : QStringLiteral("shows");
    QQmlContext *context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("stage"), m_controller);
    context->setContextProperty(QStringLiteral("preview"), m_preview);
    context->setContextProperty(QStringLiteral("startPage"), page);
    context->setContextProperty(QStringLiteral("startWidth"), std::max(0, options.width));
    context->setContextProperty(QStringLiteral("startHeight"), std::max(0, options.height));

    QStringList warnings;
    const QMetaObject::Connection collector = QObject::connect(
        m_engine, &QQmlEngine::warnings, m_engine,
        [&warnings](const QList<QQmlError> &errors) {
            // The engine reports a failed load's errors more than once: each is said once.
            for (const QQmlError &item : errors) {
                const QString text = item.toString();
                if (!warnings.contains(text))
                    warnings.append(text);
            }
        },
        Qt::DirectConnection);
    const QUrl &override = mainUrlOverride();
    m_engine->load(override.isEmpty() ? mainUrl() : override);
    QObject::disconnect(collector);

    if (!m_engine->rootObjects().isEmpty()) {
        if (QQuickWindow *window = rootWindow())
            window->installEventFilter(this);
        warmFilePicker();
        return true;
    }
    if (error) {
        *error = warnings.isEmpty()
            ? QStringLiteral("the screens could not be drawn on this machine")
            : QStringLiteral("the screens could not be drawn: %1").arg(warnings.join(QStringLiteral("; ")));
    }
    delete m_engine;
    m_engine = nullptr;
    return false;
}

bool UiHost::eventFilter(QObject *watched, QEvent *event)
{
    // Closed, the window would go at once, before the stop in order has darkened the stage (and,
    // on Wayland, where tearing a window down may abort the process): it stays up, and the run
    // ends as "quit" ends it.
    if (event->type() == QEvent::Close && watched == rootWindow()) {
        event->ignore();
        km::endEventLoop();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void UiHost::removeTraces()
{
    if (m_controller && m_controller->app())
        m_controller->app()->removePairingPicture();
}

QQuickWindow *UiHost::rootWindow() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}

void UiHost::warmFilePicker()
{
    // Where Qt keeps the picker's QML, loaded through the engine so that its file selector
    // picks the style's variant as the picker will (none for Basic). Compiled, not made: an
    // instance would be a hidden window's worth of items.
    static const QUrl picker(QStringLiteral("qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml"));
    m_filePicker = new QQmlComponent(m_engine, picker, QQmlComponent::PreferSynchronous, m_engine);
    // Compiled is not all: the first picker a process makes pays for what every later one
    // shares (the controls' first instances and the engine's caches behind them), about twice
    // what a picker costs to make after it. One is made here, outside any window, and let go
    // at once, so that the first Open a show of a set costs the lights what any later one does.
    if (m_filePicker->isReady())
        delete m_filePicker->create();
    // Drawing is not all either: the window's first frame draws one of each of the picker's
    // controls, unseen (Main.qml's pickerWarmUp), and they go once that frame is done. The
    // frame ends on the render thread; the items go on this one. They are made here, after the
    // window: made inside the window's own making, they crashed Qt 6.4 as it connected the
    // window's handlers, where the window was made in two steps (as the screens' tests make it).
    QQuickWindow *window = rootWindow();
    QObject *drawn = window ? window->findChild<QObject *>(QStringLiteral("pickerWarmUp")) : nullptr;
    if (drawn && drawn->setProperty("active", true)) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, drawn, [drawn] { drawn->setProperty("active", false); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
}

void UiHost::setPage(const QString &page)
{
    if (m_engine && !m_engine->rootObjects().isEmpty())
        m_engine->rootObjects().constFirst()->setProperty("page", page);
}

} // namespace km::ui
