#include "artnetoutput.h"

namespace km {

QStringList ArtNetOutput::lines() { return {}; }

} // namespace km
