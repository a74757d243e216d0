/*
 * Carries MIDI bytes from a backend to the trigger decoder. Bytes from an open line enter through
 * arrived(), which calls the tap at once and posts the decoder's share to this object's thread;
 * feed() skips both the tap and the queue. Opening by name ends in opening by index, and
 * openLineName is set only while a line has been opened successfully.
 */
#include "midiinput.h"

#include "miditriggerdecoder.h"

#include "platform/midibackend.h"
#include "platform/queuedcall.h"

#include <QByteArray>

#include <utility>

namespace km {

MidiInput::MidiInput(MidiTriggerDecoder *decoder, QObject *parent)
    : MidiInput(decoder, nullptr, parent)
{
}

// A null backend selects the platform's own. In the initialiser the name backend means the
// parameter, and the member it fills is used without a null check by the methods below.
MidiInput::MidiInput(MidiTriggerDecoder *decoder, std::unique_ptr<MidiBackend> backend, QObject *parent)
    : QObject(parent), decoder(decoder), backend(backend ? std::move(backend) : makePlatformMidiBackend())
{
}

MidiInput::~MidiInput()
{
    // The backend's thread is stopped before anything it reaches goes away.
    backend->close();
    openLineName.clear();
    tap = nullptr;
    backend.reset();
}

bool MidiInput::open(int line, QString *error)
{
    // Closing comes first, so a failed open leaves no line open, even if one was open before.
    close();
    const QStringList names = backend->lineNames();
    if (names.isEmpty()) {
        if (error)
            *error = backend->noLinesMessage();
        return false;
    }
    if (line < 0)
        line = 0;
    if (line >= names.size()) {
        if (error)
            *error = QStringLiteral("There is no MIDI input line %1. This machine has lines 0-%2 (see --midi-list).")
                         .arg(line)
                         .arg(names.size() - 1);
        return false;
    }
    const bool opened = backend->open(line, [this](const QByteArray &bytes) { arrived(bytes); }, error);
    if (opened)
        openLineName = names.at(line);
    return opened;
}

bool MidiInput::openByName(const QString &text, QString *error)
{
    const QStringList names = backend->lineNames();
    // open(0) is called for its failure: it closes the current line and fills in the backend's
    // message.
    if (names.isEmpty())
        return open(0, error);
    for (int k = 0; k < names.size(); ++k) {
        // The first match wins, and empty text matches the first line. When nothing matches, a
        // line that is already open stays open.
        if (names.at(k).contains(text, Qt::CaseInsensitive))
            return open(k, error);
    }
    if (error)
        *error = QStringLiteral("No MIDI input line matches \"%1\". Detected lines: %2. (see --midi-list)")
                     .arg(text, names.join(QStringLiteral("; ")));
    return false;
}

void MidiInput::close()
{
    backend->close();
    openLineName.clear();
}

bool MidiInput::isOpen() const { return backend->isOpen(); }

QString MidiInput::lineName() const { return openLineName; }

// arrived() reads the tap without a lock, so set it before opening a line.
void MidiInput::setTap(Tap newTap) { tap = std::move(newTap); }

void MidiInput::feed(const QByteArray &bytes)
{
    if (decoder)
        decoder->feed(bytes.constData(), bytes.size());
}

// Runs on whichever thread the backend calls from, so the tap must be fit for that thread.
void MidiInput::arrived(const QByteArray &bytes)
{
    if (tap)
        tap(bytes);
    // Addressed to this object, so a call still pending when it is deleted is dropped; the
    // decoder is read when the call runs.
    postCall(this, [this, bytes] {
        if (decoder)
            decoder->feed(bytes.constData(), bytes.size());
    });
}

QStringList MidiInput::backendLineNames() const { return backend->lineNames(); }

// Builds a backend just for this question, so no MidiInput is needed; backendLineNames() asks the
// object's own backend instead.
QStringList MidiInput::lineNames() { return makePlatformMidiBackend()->lineNames(); }

QString MidiInput::noLinesMessage() { return makePlatformMidiBackend()->noLinesMessage(); }

QString MidiInput::backendName() { return makePlatformMidiBackend()->name(); }

} // namespace km
