// kelmarra-web's entry: reads the player's arguments, readies Chromium for a machine where the
// window may never be seen, and runs the engine until the player says "quit" or goes away.

#include "networkwall.h"
#include "platform/ending/displaylosscrash.h"
#include "platform/ending/unplannedexit.h"
#include "webengine.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QString>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

bool readOptions(int argc, char **argv, km::web::EngineOptions *options, QString *error)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray name = argv[i];
        auto value = [&](QString *out) {
            if (i + 1 >= argc) {
                *error = QStringLiteral("%1 needs a value").arg(QString::fromLocal8Bit(name));
                return false;
            }
            *out = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        auto number = [&](int *out) {
            QString text;
            if (!value(&text))
                return false;
            bool ok = false;
            *out = text.toInt(&ok);
            if (!ok)
                *error = QStringLiteral("%1 wants a whole number, not \"%2\"").arg(QString::fromLocal8Bit(name), text);
            return ok;
        };
        QString text;
        if (name == "--pipe") {
            if (!value(&options->pipe))
                return false;
        } else if (name == "--shm") {
            if (!value(&options->shm))
                return false;
        } else if (name == "--width") {
            if (!number(&options->width))
                return false;
        } else if (name == "--height") {
            if (!number(&options->height))
                return false;
        } else if (name == "--scale") {
            if (!value(&text))
                return false;
            options->scale = text.toDouble();
        } else if (name == "--root") {
            if (!value(&options->root))
                return false;
        } else if (name == "--session-root") {
            if (!value(&options->sessionRoot))
                return false;
        } else if (name == "--app-id") {
            if (!value(&options->appId))
                return false;
        } else if (name == "--api-version") {
            if (!number(&options->apiVersion))
                return false;
        } else if (name == "--user-data-dir") {
            if (!value(&options->userDataDir))
                return false;
        } else if (name == "--proto") {
            if (!number(&options->proto))
                return false;
        } else if (name == "--mute") {
            options->mute = true;
        } else if (name == "--web-devtools") {
            options->devTools = true;
        } else {
            *error = QStringLiteral("unknown argument %1").arg(QString::fromLocal8Bit(name));
            return false;
        }
    }
    if (options->pipe.isEmpty() || options->shm.isEmpty() || options->root.isEmpty()) {
        *error = QStringLiteral("--pipe, --shm and --root are needed");
        return false;
    }
    if (options->proto != 1) {
        *error = QStringLiteral("this engine speaks version 1, not %1").arg(options->proto);
        return false;
    }
    return true;
}

void appendFlags(const char *flags)
{
    QByteArray all = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!all.isEmpty())
        all += ' ';
    all += flags;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", all);
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    km::web::EngineOptions options;
    QString error;
    if (!readOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kelmarra-web: error: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    // A page that nobody looks at must still be painted at full pace.
    appendFlags("--disable-background-timer-throttling --disable-renderer-backgrounding "
                "--disable-backgrounding-occluded-windows");
    if (options.mute)
        appendFlags("--mute-audio");
    // The page gets no way to the network past its URL loader, whatever wall the player built.
    appendFlags(km::web::noNetworkSwitches().constData());
    if (::geteuid() == 0) {
        // Chromium will not sandbox its pages for root; the engine runs without it only then.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fprintf(stderr, "kelmarra-web: warn: running as root, so the page sandbox is off\n");
    }
    if (!options.userDataDir.isEmpty()) {
        QDir().mkpath(options.userDataDir);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(options.userDataDir + QStringLiteral("/cache")));
    }
    // Only the program name reaches Qt: our own arguments are not Chromium's switches.
    int qtArgc = 1;
    std::vector<char *> qtArgv {argv[0], nullptr};
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The system's GL library may crash when the X server goes while the engine makes its GL
    // context (it does as the application starts); that is the display's going, not a fault.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform.startsWith("xcb"))
        km::endCrashesOfLostDisplay("kelmarra-web: error: the display went away under the engine\n", 1);
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("kelmarra-web"));
    // Qt ends the program with exit() when its display goes away; ended here instead, before
    // exit handlers that would race Chromium's threads. The player starts the engine again.
    const km::UnplannedExitGuard unplannedExit(
        [](int status) {
            std::fprintf(stderr, "kelmarra-web: error: the engine was told to end (exit status %d), as Qt does when the display goes away\n",
                         status);
            return status;
        },
        "kelmarra-web: error: the engine had to end at once\n", 1);
    km::web::WebEngine engine(options);
    if (!engine.start())
        return 3;
    return app.exec();
}
