#include "renderlook.h"

#include "encoder.h"
#include "show/fixtureprofile.h"
#include "show/look.h"
#include "show/rig.h"

namespace km {

ChannelValues renderLook(const Look &look, const Rig &rig, const ProfileIndex &profiles)
{
    ChannelValues values;
    if (look.states.isEmpty())
        return values;

    // Kept per thread so that a render at the screen's pace does not allocate it each time.
    static thread_local FixtureValues encoded;
    FixtureState state;
    for (const Fixture &fixture : rig.fixtures) {
        // The last state of the look whose key is one of the fixture's groups decides.
        const LookState *lookState = nullptr;
        for (auto entry = look.states.crbegin(); entry != look.states.crend() && !lookState; ++entry) {
            if (fixture.groups.contains(entry->groupId))
                lookState = &entry->state;
        }
        if (!lookState)
            continue;
        // A patch that names no frame slot would land its channels on other fixtures' slots.
        if (!isDmxUniverse(fixture.universe) || !isDmxAddress(fixture.address))
            continue;
        const auto profile = profiles.constFind(fixture.profileId);
        if (profile == profiles.constEnd() || profile->channels.isEmpty())
            continue;

        state.look = *lookState;
        const auto [pan, tilt] = lookPanTiltOf(look, fixture);
        state.pan = pan;
        state.tilt = tilt;
        const auto [zoom, focus] = lookBeamOf(look, fixture);
        state.zoom = zoom;
        state.focus = focus;
        state.speed = panTiltSpeedOf(fixture);
        state.level = levelTrimOf(fixture);
        encodeFixture(*profile, state, encoded);

        // address is 1..512, so address + index stays far inside int.
        for (std::size_t k = 0; k < encoded.size(); ++k)
            values.insert(fixture.universe, fixture.address + int(k), encoded[k]);
    }
    return values;
}

} // namespace km
