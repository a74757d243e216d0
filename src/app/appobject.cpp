#include "appobject.h"

#include "platform/display.h"

#include <QGuiApplication>
#include <QString>

#include <cstring>

namespace km {

bool argumentsWantWindows(int argc, const char *const *argv)
{
    if (argc <= 1)
        return true;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--video") == 0 || std::strcmp(arg, "--ui") == 0
            || std::strncmp(arg, "--camera-test", 13) == 0)
            return true;
    }
    return false;
}

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, QString *noDisplay)
{
    noDisplay->clear();
    if (argumentsWantWindows(argc, argv)) {
        const DisplayCheck display = checkDisplay(processDisplaySetting());
        if (display.ok) {
            // Qt gets the platform that was found to answer, not its own default guess.
            qputenv("QT_QPA_PLATFORM", display.platform);
            return std::make_unique<QGuiApplication>(argc, argv);
        }
        *noDisplay = display.why;
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

} // namespace km
