// A player's LAN remote without the rest of the player, for the browser tests of PIN pairing:
// a stage bus with a small app and the real server serving the compiled remote web app. Prints
// "pin: NNNNNN" once the server listens and every activity line as the player would. Lines on
// standard input: "offer ROLE" prints a fresh QR offer's links as "offer: URL", "pin" prints
// the PIN again, "quit" (or the end of input) ends it.
//
// Usage: km_remote_pin_host STATE_FOLDER [PORT]

#include "app/stagelogsink.h"
#include "platform/console.h"
#include "show/show.h"
#include "stage/remote/stagecontrolhost.h"
#include "stage/remote/stagecontrolsetup.h"
#include "stage/stagebussetup.h"
#include "stage/stagehost.h"
#include "platform/ending/tlsexit.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <unistd.h>

int main(int argc, char **argv)
{
    km::skipTlsCleanupAtExit(); // as the player does
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        km::errLine("usage: km_remote_pin_host STATE_FOLDER [PORT]");
        return 1;
    }
    const QString state = QString::fromLocal8Bit(argv[1]);

    km::Show show;
    km::Song song;
    song.songId = QStringLiteral("opener");
    song.title = QStringLiteral("Opener");
    show.songs = {song};
    km::StageBusSetup bus;
    bus.showName = QStringLiteral("Pin Host");
    bus.showFolder = state;
    bus.playerVersion = QStringLiteral("1.4.0");
    bus.app.present = true;
    bus.app.usable = true;
    bus.app.id = QStringLiteral("quiz");
    bus.app.name = QStringLiteral("Quiz");
    bus.app.version = QStringLiteral("1.0");
    bus.app.startPage = QStringLiteral("intro");
    bus.pageNames = {QStringLiteral("intro"), QStringLiteral("vote")};
    bus.stateFolder = QDir(state).filePath(QStringLiteral("bus"));

    km::StageHost stage;
    if (!stage.start(bus, &show)) {
        km::errLine("pin host: the stage bus did not start");
        return 1;
    }
    km::StageControlHost remote;
    km::connectStageLogSink(&remote, "stage remote");
    km::StageControlSetup setup;
    setup.name = QStringLiteral("Pin Host");
    setup.stateFolder = QDir(state).filePath(QStringLiteral("remote"));
    setup.port = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 7781;
    if (!remote.start(setup, &stage)) {
        km::errLine("pin host: %s", qPrintable(remote.lastError()));
        stage.stop();
        return 1;
    }
    km::outLine("pin host on port %d", remote.port());
    km::outLine("pin: %s", qPrintable(remote.currentPin()));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&]() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, int(got));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "quit") {
                app.quit();
            } else if (line == "pin") {
                km::outLine("pin: %s", qPrintable(remote.currentPin()));
            } else if (line.startsWith("offer ")) {
                const km::StagePairingOffer offer = remote.offerPairing(QString::fromUtf8(line.mid(6)), QString());
                for (const QString &url : offer.urls)
                    km::outLine("offer: %s", qPrintable(url));
            }
        }
    });
    const int code = app.exec();
    remote.stop();
    stage.stop();
    return code;
}
