#include "startup.h"

#include "appobject.h"
#include "commandline.h"
#include "listings.h"

#include "platform/console.h"
#include "show/bandprofiles.h"
#include "show/loadshow.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <memory>

namespace km {

namespace {

// The screens come with a later build; until then they fail to start with a reason.
bool startScreens(const QString &noDisplay, QString *error)
{
    *error = noDisplay.isEmpty() ? QStringLiteral("the on-stage screens are not part of this build") : noDisplay;
    return false;
}

// Screens mode without a show: the Shows screen alone.
int runShowsScreenOnly(const QString &noDisplay)
{
    QString error;
    if (!startScreens(noDisplay, &error)) {
        errLine("%s", local8(error).constData());
        return 3;
    }
    outLine("no show loaded; the Shows screen is up");
    return QCoreApplication::exec();
}

} // namespace

int runPlayer(int &argc, char **argv)
{
    // 1. The console.
    attachParentConsole();

    // 2. The application object, chosen on the raw arguments.
    const bool noArguments = argc <= 1;
    QString noDisplay;
    std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv, &noDisplay);

    // 3. The names fix every per-user folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Kelmarra"));
    QCoreApplication::setApplicationName(QStringLiteral("kelmarra-player"));

    // 4. The command line.
    CommandLine commandLine;
    commandLine.process(*app);
    if (commandLine.isSet(QStringLiteral("version"))) {
        for (const QString &line : versionLines())
            outLine("%s", local8(line).constData());
        return 0;
    }
    outLine("%s", local8(bannerLine()).constData());

    // 5, 6. The show path and the mode.
    const QStringList positional = commandLine.positionalArguments();
    const QString showPath = positional.size() == 1 ? positional.first() : QString();
    const bool screensMode = commandLine.isSet(QStringLiteral("ui")) || noArguments;

    // 8. Band profiles: none are read yet, so no band plays tonight.
    const BandProfiles bands;
    for (const QString &warning : bands.warnings)
        errLine("band profiles: %s", local8(warning).constData());

    // 10. The show.
    if (showPath.isEmpty()) {
        if (screensMode && positional.isEmpty())
            return runShowsScreenOnly(noDisplay);
        errLine("%s", local8(usageMessage()).constData());
        return 1;
    }
    const LoadedShow loaded = loadShow(showPath);
    if (!loaded.ok) {
        for (const QString &message : loaded.messages)
            errLine("%s", local8(message).constData());
        errLine("This show could not be loaded.");
        return 2;
    }
    for (const QString &warning : loaded.messages)
        errLine("show warning: %s", local8(warning).constData());

    // 11. The listing comes before any device is touched.
    if (commandLine.isSet(QStringLiteral("list"))) {
        printSongsAndLines(loaded.show, bands);
        return 0;
    }

    // 12. The player works on its own copy; the loaded show stays as read.
    if (loaded.show.songs.isEmpty()) {
        errLine("This show has no songs.");
        return 2;
    }
    const Show show = loaded.show;

    // 14, 15. The output kind.
    const QString outputKind = commandLine.value(QStringLiteral("output")).toLower();
    if (outputKind != QLatin1String("artnet") && outputKind != QLatin1String("dmxusb")
        && outputKind != QLatin1String("null")) {
        errLine("Unknown output \"%s\". Use artnet, dmxusb, or null.", local8(outputKind).constData());
        return 1;
    }

    // 28. MIDI bytes from the command line.
    if (commandLine.isSet(QStringLiteral("midi-bytes"))) {
        const MidiBytes midiBytes = readMidiBytes(commandLine.value(QStringLiteral("midi-bytes")));
        if (!midiBytes.ok) {
            errLine("--midi-bytes: \"%s\" is not a hex byte", local8(midiBytes.badPart).constData());
            return 4;
        }
    }

    errLine("this build reads and lists shows but does not play them yet; try --list");
    return 0;
}

} // namespace km
