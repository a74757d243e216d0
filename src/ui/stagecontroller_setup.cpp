#include "ui/stagecontroller.h"

#include "show/bandprofiles.h"
#include "show/loadshow.h"
#include "ui/pickchoices.h"
#include "ui/uicore/showsfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <memory>

// Tonight's setup on the screens: the Tonight screen edits a copy of the setup, which is
// compared with the running one (does it need a restart?) and the saved one (is it kept?),
// written to the setup file and handed to start-up as the next run's command line.

namespace km::ui {

namespace {

constexpr int kFpsMin = 1;
constexpr int kFpsMax = 250;

// The setup option's file, else the default setup file; empty where there is neither.
QString setupFilePath(const QString &option)
{
    return option.trimmed().isEmpty() ? defaultSetupFile() : option.trimmed();
}

// Stores value in field and says whether anything changed.
template <typename T>
bool store(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

QString StageController::bandId() const { return m_editedSetup.band; }

void StageController::setBandId(const QString &id)
{
    if (store(m_editedSetup.band, id))
        emit setupChanged();
}

QString StageController::bandName() const
{
    if (m_wiring.bands) {
        if (const km::BandProfile *band = m_wiring.bands->find(m_editedSetup.band))
            return band->name.isEmpty() ? band->id : band->name;
    }
    if (!m_editedSetup.band.trimmed().isEmpty())
        return m_editedSetup.band;
    return QStringLiteral("No band picked");
}

int StageController::lightsPath() const { return int(m_editedSetup.lights); }

void StageController::setLightsPath(int path)
{
    if (store(m_editedSetup.lights, LightsPath(std::clamp(path, 0, 2))))
        emit setupChanged();
}

QStringList StageController::lightsLines() const
{
    return m_editedSetup.lights == LightsPath::DmxUsb ? m_wiring.usbLines : m_wiring.artNetLines;
}

QVariantList StageController::lineChoices() const
{
    return km::ui::lineChoices(lightsLines());
}

int StageController::lightsLine() const { return m_editedSetup.lightsLine; }

void StageController::setLightsLine(int line)
{
    if (store(m_editedSetup.lightsLine, std::int32_t(line)))
        emit setupChanged();
}

QString StageController::artnetAddress() const { return m_editedSetup.artnetAddress; }

void StageController::setArtnetAddress(const QString &address)
{
    if (store(m_editedSetup.artnetAddress, address))
        emit setupChanged();
}

QStringList StageController::midiPorts() const { return m_wiring.midiLines; }

QVariantList StageController::midiChoices() const
{
    return km::ui::midiChoices(midiPorts());
}

int StageController::midiLine() const { return m_editedSetup.midiLine; }

void StageController::setMidiLine(int line)
{
    if (!store(m_editedSetup.midiLine, std::int32_t(line)))
        return;
    // A line picked by number replaces a port picked by name.
    m_editedSetup.midiPort.clear();
    emit setupChanged();
}

bool StageController::wallOn() const { return m_editedSetup.wall; }

void StageController::setWallOn(bool on)
{
    if (store(m_editedSetup.wall, on))
        emit setupChanged();
}

int StageController::wallScreen() const { return m_editedSetup.wallScreen; }

void StageController::setWallScreen(int screen)
{
    if (store(m_editedSetup.wallScreen, std::int32_t(screen)))
        emit setupChanged();
}

bool StageController::wallWindowed() const { return m_editedSetup.wallWindowed; }

void StageController::setWallWindowed(bool windowed)
{
    if (store(m_editedSetup.wallWindowed, windowed))
        emit setupChanged();
}

int StageController::fadeMs() const { return int(m_editedSetup.fadeMs); }

void StageController::setFadeMs(int ms)
{
    if (int(m_editedSetup.fadeMs) == ms)
        return;
    m_editedSetup.fadeMs = ms;
    emit setupChanged();
}

bool StageController::overlayOn() const { return m_editedSetup.overlay; }

void StageController::setOverlayOn(bool on)
{
    if (store(m_editedSetup.overlay, on))
        emit setupChanged();
}

int StageController::framesPerSecond() const { return m_editedSetup.fps; }

void StageController::setFramesPerSecond(int fps)
{
    if (store(m_editedSetup.fps, std::int32_t(std::clamp(fps, kFpsMin, kFpsMax))))
        emit setupChanged();
}

bool StageController::needsRestart() const { return !sameSetup(m_editedSetup, m_runningSetup); }

// The whole record: the shows folder, the wall settings while the wall is off and the like never
// reach the command line, yet they are lost at quit unless the file holds them.
bool StageController::setupSaved() const { return m_editedSetup == m_savedSetup; }

// The wiring holds the file as it was read at start: the running setup differs from it only by
// the start's own options. Once the file has been made to hold the running setup, whatever it
// lacks was picked here.
bool StageController::setupFromShortcut() const
{
    return m_runningSetup != m_wiring.setup && m_runningSetup != m_savedSetup;
}

QString StageController::restartLine() const
{
    QString program = QCoreApplication::applicationFilePath();
    if (program.trimmed().isEmpty())
        program = QStringLiteral("kelmarra-player");
    return km::ui::restartLine(program, restartArguments(m_editedSetup, m_wiring.setupFile));
}

bool StageController::saveSetup()
{
    const QString file = setupFilePath(m_wiring.setupFile);
    if (file.isEmpty())
        return false;
    QString keptAside;
    const std::unique_ptr<QSettings> settings = openSetupFile(file, &keptAside);
    if (!settings || !saveVenueSetup(m_editedSetup, *settings, nullptr))
        return false;
    m_savedSetup = m_editedSetup;
    return true;
}

void StageController::rememberSetup()
{
    if (setupFilePath(m_wiring.setupFile).isEmpty()) {
        noteActivity(QStringLiteral("This machine has nowhere to keep the setup."));
        return;
    }
    if (!saveSetup()) {
        noteActivity(QStringLiteral("This machine could not keep the setup."));
        return;
    }
    noteActivity(QStringLiteral("Tonight's setup is what this machine starts on now."));
    emit setupChanged();
}

void StageController::applySetup()
{
    // The next run gets the setup on its command line, so it starts on it even when the file
    // could not be written; the person is told the file did not keep it.
    if (!saveSetup() && !setupFilePath(m_wiring.setupFile).isEmpty())
        noteActivity(QStringLiteral("This machine could not keep the setup."));
    noteActivity(QStringLiteral("Starting again with tonight's setup."));
    emit restartRequested(restartArguments(m_editedSetup, m_wiring.setupFile));
}

void StageController::forgetChanges()
{
    m_editedSetup = m_runningSetup;
    rescanShows(false);
    emit setupChanged();
}

void StageController::loadShow(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return;
    if (!isShowPath(folder)) {
        noteActivity(QStringLiteral("There is no show in that folder."));
        return;
    }
    // The next run starts on this show and every plain start after it reads the setup file:
    // a show the player would refuse at start-up must not get that far. It is opened here
    // exactly as start-up opens it, and a refusal writes nothing and restarts nothing.
    const LoadedShow loaded = km::loadShow(folder);
    if (!loaded.ok) {
        noteActivity(loaded.messages.isEmpty() ? QStringLiteral("This show could not be read.")
                                               : loaded.messages.first());
        return;
    }
    if (loaded.show.songs.isEmpty()) {
        noteActivity(QStringLiteral("This show has no songs."));
        return;
    }
    m_editedSetup.showFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    emit setupChanged();
    applySetup();
}

} // namespace km::ui
