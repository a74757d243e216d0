/*
 * Chooses, write by write, between the player's frame and a prepared substitute for the same
 * universe. Two frame sets are kept ready: one rebuilt from the show, one filled whenever a set is
 * held. A switch refills a small counter, which write spends to mark the next frames as changed.
 * The static functions turn patched fixtures into channel values without touching an output, so a
 * flash can work out its values first and then hold them.
 */
#include "lampcheckoutput.h"

#include "show/fixtureprofile.h"
#include "show/rig.h"
#include "show/show.h"
#include "show/showindex.h"

namespace km::ui {

namespace {

bool isLampRole(const QString &role)
{
    static const char *const roles[] = {"red", "dim", "green", "white", "amber", "blue", "warm_white", "cool_white"};
    for (const char *lamp : roles) {
        if (role == QLatin1String(lamp))
            return true;
    }
    return false;
}

// The frame holds a slot only for universes and addresses the show can really patch; the
// address is added in 64 bits, since the model keeps out-of-range values as read.
void addLampChannels(const km::Fixture &fixture, const km::FixtureProfile &profile, km::ChannelValues &values)
{
    if (!km::isDmxUniverse(fixture.universe))
        return;
    for (int j = 0; j < profile.channels.size(); ++j) {
        if (!isLampRole(profile.channels.at(j)))
            continue;
        // Each slot is tested by itself: address 511 with four lamp channels fills 511 and 512 and
        // drops 513 and 514.
        const std::int64_t slot = std::int64_t(fixture.address) + j;
        if (slot < 1 || slot > km::kDmxChannels)
            continue;
        values.insert(fixture.universe, int(slot), 255);
    }
}

} // namespace

LampCheckOutput::LampCheckOutput(km::DmxOutput *inner, const km::Show *show) : m_inner(inner), m_show(show)
{
    rebuildLampFrames();
}

QString LampCheckOutput::name() const { return m_inner ? m_inner->name() : QStringLiteral("null"); }

bool LampCheckOutput::open(const std::vector<int> &universes, QString *error)
{
    return m_inner ? m_inner->open(universes, error) : false;
}

void LampCheckOutput::write(int universe, const QByteArray &frame, bool changed)
{
    if (!m_inner)
        return;
    // Spent before a frame is chosen, so a write counts whichever source it takes.
    const bool forced = m_forcedWrites > 0;
    if (forced)
        --m_forcedWrites;
    // While frames are substituted the player's flag says nothing about them.
    if (m_holding || m_lampCheck) {
        const km::FrameSet &substitute = m_holding ? m_heldFrames : m_lampFrames;
        const auto it = substitute.constFind(universe);
        // A universe the substitute lacks still gets the player's frame. With two universes, the
        // two writes after a switch go out as changed and later ones as unchanged, since the
        // substitute stays the same.
        m_inner->write(universe, it != substitute.cend() ? *it : frame, forced);
        return;
    }
    // After a release the inner output last saw substitute frames, so the player's "unchanged"
    // would mislead it; the forced mark overrides that.
    m_inner->write(universe, frame, changed || forced);
}

void LampCheckOutput::close()
{
    if (m_inner)
        m_inner->close();
}

const km::SendWatch *LampCheckOutput::sendingFlag() const { return nullptr; }

void LampCheckOutput::setLampCheck(bool on)
{
    if (on == m_lampCheck)
        return;
    m_lampCheck = on;
    rearm();
}

void LampCheckOutput::hold(const km::ChannelValues &values)
{
    m_holding = true;
    // Starts from blank frames each time, so nothing of an earlier held set survives.
    m_heldFrames = m_show ? km::blankFrames(km::showUniverses(*m_show)) : km::FrameSet();
    km::writeChannels(values, m_heldFrames);
    rearm();
}

void LampCheckOutput::release()
{
    if (!m_holding)
        return;
    m_holding = false;
    rearm();
}

void LampCheckOutput::handBack()
{
    release();
    setLampCheck(false);
}

void LampCheckOutput::setShow()
{
    // Comes before rearm, which counts the universes in the new lamp frames.
    rebuildLampFrames();
    rearm();
}

void LampCheckOutput::rebuildLampFrames()
{
    if (!m_show) {
        m_lampFrames.clear();
        return;
    }
    m_lampFrames = km::blankFrames(km::showUniverses(*m_show));
    km::writeChannels(lampValues(*m_show), m_lampFrames);
}

// Sets the count rather than adding to it: handBack can come through here twice and still force
// only one tick's worth of writes.
void LampCheckOutput::rearm()
{
    // The player writes each universe once a tick, so this covers the whole first tick.
    m_forcedWrites = m_lampFrames.isEmpty() ? 1 : std::int32_t(m_lampFrames.size());
}

km::ChannelValues LampCheckOutput::lampValues(const km::Show &show)
{
    km::ChannelValues values;
    const km::ProfileIndex profiles = km::profileIndex(show);
    for (const km::Rig *rig : km::showRigs(show)) {
        for (const km::Fixture &fixture : rig->fixtures) {
            const auto profile = profiles.constFind(fixture.profileId);
            if (profile != profiles.cend())
                addLampChannels(fixture, *profile, values);
        }
    }
    return values;
}

km::ChannelValues LampCheckOutput::fixtureFrames(const km::Show &show, const QString &fixtureId)
{
    km::ChannelValues values;
    if (fixtureId.isEmpty())
        return values;
    const km::ProfileIndex profiles = km::profileIndex(show);
    for (const km::Rig *rig : km::showRigs(show)) {
        for (const km::Fixture &fixture : rig->fixtures) {
            if (fixture.fixtureId != fixtureId)
                continue;
            const auto profile = profiles.constFind(fixture.profileId);
            // A missing profile does not end the search; a later fixture with the same id may
            // still answer.
            if (profile == profiles.cend())
                continue;
            addLampChannels(fixture, *profile, values);
            return values;
        }
    }
    return values;
}

} // namespace km::ui
