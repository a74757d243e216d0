/*
 * Stands in where there is no MIDI input: it lists no lines, never opens, and gives the
 * constructor's message as the reason.
 */
#include "nullmidibackend.h"

#include <utility>

namespace km {

NullMidiBackend::NullMidiBackend(QString message) : message(std::move(message)) {}

QString NullMidiBackend::name() const { return QStringLiteral("none"); }

QStringList NullMidiBackend::lineNames() const { return {}; }

// The callback is dropped without ever being called.
bool NullMidiBackend::open(int, ByteCallback, QString *error)
{
    if (error)
        *error = message;
    return false;
}

void NullMidiBackend::close() {}

bool NullMidiBackend::isOpen() const { return false; }

QString NullMidiBackend::noLinesMessage() const { return message; }

} // namespace km
