// The player's application object on the display its environment names (its arguments must
// ask for windows: "--ui"), with the guard the player arms against a library's end, whose last
// words say what the player would: "display gone, status N", ending with 5, or "a library
// ended it, status N", ending with N. It says "up" once its event loop runs. For tst_appobject.

#include "app/appobject.h"
#include "platform/ending/unplannedexit.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QString noDisplay;
    const std::unique_ptr<QCoreApplication> app = km::makeApplication(argc, argv, &noDisplay);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(noDisplay));
        return 2;
    }
    km::UnplannedExitGuard guard(
        [](int status) {
            const bool gone = km::displayConnectionBroken();
            std::printf(gone ? "display gone, status %d\n" : "a library ended it, status %d\n", status);
            return gone ? 5 : status;
        },
        "ended at once\n", 43);
    QTimer::singleShot(0, [] {
        std::printf("up\n");
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}
