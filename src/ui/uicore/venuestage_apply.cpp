#include "venuestage.h"

#include "venue.h"
#include "venueapply.h"

#include "show/fixturelibrary.h"
#include "show/show.h"
#include "show/showindex.h"

namespace km::ui {

namespace {

// Whether tonight's venue swaps a light of the show to a model the show does not have.
bool swapsBeyondTheShow(const Venue &venue, const Show &show)
{
    const ProfileIndex models = profileIndex(show);
    for (const VenueFixtureNote &note : venue.notes) {
        if (note.changesSomething() && !note.absent && !note.profileId.isEmpty() && !models.contains(note.profileId))
            return true;
    }
    for (const ExtraLight &extra : venue.extraLights) {
        if (!extra.profileId.isEmpty() && !models.contains(extra.profileId))
            return true;
    }
    return false;
}

} // namespace

// Start-up hands over a library that nothing has loaded yet; without this a swap to one of
// its models would play as the show's model, with the wrong channel layout, after every
// restart. A library that will not load leaves the swap's own line to say so.
void VenueStage::loadLibraryForSwaps()
{
    if (!m_library || m_library->isLoaded())
        return;
    const Venue *venue = m_book->findVenue(m_book->tonight);
    if (venue && swapsBeyondTheShow(*venue, *m_writtenShow))
        m_library->load(m_libraryPath, nullptr);
}

void VenueStage::applyVenue()
{
    if (!m_tonightShow || !m_writtenShow)
        return;
    m_notes.clear();
    const Venue *venue = m_book ? m_book->findVenue(m_book->tonight) : nullptr;
    if (venue)
        km::applyVenue(*m_tonightShow, *m_writtenShow, *venue, m_library, &m_notes);
    else
        *m_tonightShow = *m_writtenShow;
    if (!m_openUniverses.isEmpty()) {
        for (const Rig *rig : showRigs(*m_tonightShow)) {
            for (const Fixture &light : rig->fixtures) {
                if (m_openUniverses.contains(light.universe))
                    continue;
                m_notes.append(QStringLiteral("%1 is on universe %2, which was not open when Kelmarra started: press "
                                              "Start again now on Tonight to reach it")
                                   .arg(displayLabel(light))
                                   .arg(light.universe));
            }
        }
    }
    if (m_onApplied)
        m_onApplied();
}

} // namespace km::ui
