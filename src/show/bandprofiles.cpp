#include "bandprofiles.h"

namespace km {

const BandProfile *BandProfiles::activeBand() const
{
    if (activeId.isEmpty())
        return nullptr;
    for (const BandProfile &band : bands)
        if (band.id == activeId)
            return &band;
    return nullptr;
}

} // namespace km
