// The player with a way in for the restart tests: it prints the arguments it was started with,
// then runs the real start-up. With KM_PROBE_RESTART set (arguments, one a line) it asks for
// a restart with them once the event loop runs, as the screens would; with
// KM_PROBE_REMOVE_SELF also set it first deletes its own program file, so the new start
// fails. Both variables are cleared before start-up, so the new process runs plainly. With
// KM_PROBE_SAY_INPUT_METHOD set (and kept, so a new process says it too) it prints the
// QT_IM_MODULE it was started with next: "probe QT_IM_MODULE: <value>", or "(not set)".
//
// For the screens: KM_PROBE_MAIN_QML names a main file for the screens to load instead of
// their own, and KM_PROBE_SCREEN_TEXT_AFTER (ms, or several separated by commas) prints at
// each of those times the window's page and feedback line ("screen page: ...", "screen
// flash: ..."), the back end's activity list, newest first ("screen activity: ..."), and
// then every text the screens show, one "screen text: ..." line each, top to bottom.
// KM_PROBE_SCREEN_TEXT_ON names a file instead: whenever it appears the same lines are printed,
// then "screen texts read", and the file is removed, so a tour reads the screens once its presses are done, however long
// a busy machine made them take.
// KM_PROBE_SCREEN_TEXT_ON_FLASH (set to anything) prints them whenever the window's feedback line
// changes, each time followed by "screen flash changed after N ms": how long the line had held
// what it showed before (the first time, how long it had been watched). The probe says
// "screen flash watched" once the window is up and watched, so a test can time its console
// lines and the line's life from what the player did, not from a clock of its own.

#include "app/restart.h"
#include "app/startup.h"
#include "ui/uihost.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

void printTexts(const QQuickItem *item)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickText"))
        std::printf("screen text: %s\n", item->property("text").toString().toUtf8().constData());
    const QList<QQuickItem *> children = item->childItems();
    for (const QQuickItem *child : children)
        printTexts(child);
}

void printScreenTexts()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick)
            continue;
        // The window's own state: the screen that is up and the words on its feedback line.
        for (const char *name : {"page", "flash"}) {
            const QVariant value = quick->property(name);
            if (value.isValid())
                std::printf("screen %s: %s\n", name, value.toString().toUtf8().constData());
        }
        if (const QQmlEngine *engine = qmlEngine(quick)) {
            const auto *stage = engine->rootContext()->contextProperty(QStringLiteral("stage")).value<QObject *>();
            const QStringList activity = stage ? stage->property("activity").toStringList() : QStringList();
            for (const QString &line : activity)
                std::printf("screen activity: %s\n", line.toUtf8().constData());
        }
        printTexts(quick->contentItem());
    }
    std::fflush(stdout);
}

// Watches a window's feedback line: each change is timed as it happens and the screens are
// printed on the next turn of the event loop, once whatever made the change has finished.
class FlashWatch : public QObject {
    Q_OBJECT

public:
    explicit FlashWatch(QObject *parent) : QObject(parent) { m_since.start(); }

public slots:
    void changed()
    {
        const qint64 held = m_since.restart();
        QTimer::singleShot(0, this, [held] {
            printScreenTexts();
            std::printf("screen flash changed after %lld ms\n", static_cast<long long>(held));
            std::fflush(stdout);
        });
    }

private:
    QElapsedTimer m_since;
};

// Watches the feedback line of every window that has one; says so once it does.
void watchFlash()
{
    bool watching = false;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        const QMetaObject *meta = window->metaObject();
        const int index = meta->indexOfProperty("flash");
        if (index < 0 || !meta->property(index).hasNotifySignal())
            continue;
        auto *watch = new FlashWatch(window);
        const QMetaMethod changed = watch->metaObject()->method(watch->metaObject()->indexOfSlot("changed()"));
        watching = QObject::connect(window, meta->property(index).notifySignal(), watch, changed) || watching;
    }
    if (watching) {
        std::printf("screen flash watched\n");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QByteArray said = "probe arguments:";
    for (int i = 1; i < argc; ++i)
        said += " [" + QByteArray(argv[i]) + "]";
    std::printf("%s\n", said.constData());
    if (qEnvironmentVariableIsSet("KM_PROBE_SAY_INPUT_METHOD"))
        std::printf("probe QT_IM_MODULE: %s\n",
                    qEnvironmentVariableIsSet("QT_IM_MODULE") ? qgetenv("QT_IM_MODULE").constData() : "(not set)");
    std::fflush(stdout);

    const QStringList request = QString::fromLocal8Bit(qgetenv("KM_PROBE_RESTART")).split(QLatin1Char('\n'));
    const bool asked = qEnvironmentVariableIsSet("KM_PROBE_RESTART");
    const bool removeSelf = qEnvironmentVariableIsSet("KM_PROBE_REMOVE_SELF");
    qunsetenv("KM_PROBE_RESTART");
    qunsetenv("KM_PROBE_REMOVE_SELF");
    const QString mainQml = qEnvironmentVariable("KM_PROBE_MAIN_QML");
    if (!mainQml.isEmpty())
        km::ui::UiHost::setMainUrlOverride(QUrl::fromLocalFile(mainQml));
    QList<int> textAfterMs;
    for (const QString &at : qEnvironmentVariable("KM_PROBE_SCREEN_TEXT_AFTER").split(QLatin1Char(','), Qt::SkipEmptyParts))
        textAfterMs.append(at.toInt());

    const QString textOn = qEnvironmentVariable("KM_PROBE_SCREEN_TEXT_ON");
    const bool textOnFlash = qEnvironmentVariableIsSet("KM_PROBE_SCREEN_TEXT_ON_FLASH");

    std::function<void()> beforeEventLoop = [asked, request, removeSelf, textAfterMs, textOn, textOnFlash] {
        if (textOnFlash)
            watchFlash();
        for (int at : textAfterMs) {
            if (at > 0)
                QTimer::singleShot(at, &printScreenTexts);
        }
        if (!textOn.isEmpty()) {
            auto *asking = new QTimer(QCoreApplication::instance());
            QObject::connect(asking, &QTimer::timeout, [textOn] {
                if (!QFile::exists(textOn))
                    return;
                printScreenTexts();
                std::printf("screen texts read\n");
                std::fflush(stdout);
                QFile::remove(textOn);
            });
            asking->start(100);
        }
        if (!asked)
            return;
        QTimer::singleShot(200, [request, removeSelf] {
            if (removeSelf)
                QFile::remove(QCoreApplication::applicationFilePath());
            km::onRestartRequested(request);
        });
    };
    return km::runPlayer(argc, argv, beforeEventLoop);
}

#include "restartprobe.moc"
