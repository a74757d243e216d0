#include "artnetoutput.h"

namespace km {

ArtNetOutput::ArtNetOutput(int line, const QString &target) : m_line(line), m_target(target) {}

bool ArtNetOutput::open(const std::vector<int> &universes, QString *error)
{
    (void)universes;
    if (error)
        *error = QStringLiteral("Art-Net found no network interface to send on.");
    return false;
}

void ArtNetOutput::write(int universe, const QByteArray &frame, bool changed)
{
    (void)universe;
    (void)frame;
    (void)changed;
}

QStringList ArtNetOutput::lines() { return {}; }

} // namespace km
