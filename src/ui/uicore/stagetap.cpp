/*
 * Passes DMX frames through to an inner output while keeping the latest one for each universe, and
 * decodes such frames into the colour, pan and tilt of each light. Writing fills the kept frames
 * and the change count. The readers are static and work on whatever frame set they are handed:
 * fixtureStates finds each light's profile, headColours reads its channels through channelValue,
 * and filterColour steps in for heads without red, green or blue channels. A reading of -1 means
 * "no such slot" throughout, which keeps it apart from a real 0.
 */
#include "stagetap.h"

#include "engine/encoder.h"
#include "show/fixtureprofile.h"
#include "show/rig.h"

#include <cmath>

namespace km::ui {

namespace {

int roundHalfAway(double value) { return int(std::round(value)); }

} // namespace

// The pointer is used by later calls to name, open, write and close, so the inner output must
// outlive them.
StageTap::StageTap(km::DmxOutput *inner) : m_inner(inner) {}

QString StageTap::name() const { return m_inner ? m_inner->name() : QStringLiteral("none"); }

bool StageTap::open(const std::vector<int> &universes, QString *error)
{
    // Without an inner output this succeeds and leaves error untouched, so frames can still be
    // kept for the preview.
    return m_inner ? m_inner->open(universes, error) : true;
}

void StageTap::write(int universe, const QByteArray &frame, bool changed)
{
    // The contents are compared here and the caller's changed flag is not consulted. A universe's
    // first frame counts as a change; writing equal bytes again does not.
    auto it = m_frames.find(universe);
    if (it == m_frames.end()) {
        m_frames.insert(universe, frame);
        ++m_changeCount;
    } else if (*it != frame) {
        *it = frame;
        ++m_changeCount;
    }
    // Forwarded even when the frame equals the kept one, with the caller's own flag.
    if (m_inner)
        m_inner->write(universe, frame, changed);
}

void StageTap::close()
{
    // The kept frames and the count stay as they were, so the preview can still read the last
    // state.
    if (m_inner)
        m_inner->close();
}

const km::SendWatch *StageTap::sendingFlag() const { return nullptr; }

int StageTap::channelValue(const km::FrameSet &frames, int universe, std::int64_t channel)
{
    const auto it = frames.constFind(universe);
    if (it == frames.cend() || channel < 1 || channel > it->size())
        return -1;
    // Channel 1 is byte 0. The cast to unsigned matters because char may be signed: a byte of 255
    // would otherwise come out as -1 and read as missing.
    return quint8(it->at(qsizetype(channel - 1)));
}

QSet<int> StageTap::sharedChannels(const km::FixtureProfile &profile)
{
    QSet<int> shared;
    for (int i = 0; i < profile.channels.size(); ++i)
        shared.insert(i);
    // Starts from every channel index and strikes out those a head claims; an index the profile
    // lacks removes nothing.
    for (const QList<int> &head : profile.heads) {
        for (int index : head)
            shared.remove(index);
    }
    return shared;
}

QColor StageTap::filterColour(const km::FixtureProfile &profile, const int *channels, qsizetype count,
                              const Readings &values)
{
    // -1 marks a filter not read yet, since 0 is a real reading (filter fully out).
    int cmy[3] = {-1, -1, -1};
    int wheel = -1;
    for (qsizetype c = 0; c < count; ++c) {
        const int index = channels[c];
        // A head may name an index the profile lacks, and a channel may lie beyond the frame; both
        // are passed over before any lookup. Below, a repeated cyan, magenta or yellow takes the
        // last reading, while the first wheel is kept.
        if (index < 0 || index >= profile.channels.size() || index >= values.size() || values.at(index) < 0)
            continue;
        const int value = values.at(index);
        const QString &role = profile.channels.at(index);
        if (role == QLatin1String("cyan"))
            cmy[0] = value;
        else if (role == QLatin1String("magenta"))
            cmy[1] = value;
        else if (role == QLatin1String("yellow"))
            cmy[2] = value;
        else if (role == QLatin1String("color_wheel") && wheel < 0)
            wheel = index;
    }
    // Filters subtract from white, so cyan 255 with the others at 0 gives (0, 255, 255). All three
    // must have readings; if one is missing, the wheel is tried instead.
    if (cmy[0] >= 0 && cmy[1] >= 0 && cmy[2] >= 0)
        return QColor(255 - cmy[0], 255 - cmy[1], 255 - cmy[2]);
    if (wheel < 0)
        return QColor();
    const km::CapabilityRange *range = profile.rangeAt(wheel, values.at(wheel));
    if (!range)
        return QColor();
    // A slot may carry two colours, and their mean stands for both: #ff0000 with #0000ff gives
    // (127, 0, 127) by integer division. Empty texts are not counted, so a slot with one colour
    // keeps it unchanged.
    int sum[3] = {0, 0, 0};
    int counted = 0;
    for (const QString *text : {&range->color, &range->color2}) {
        if (text->isEmpty())
            continue;
        int r = 0, g = 0, b = 0;
        km::parseHexColour(*text, r, g, b);
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
        ++counted;
    }
    if (counted == 0)
        return QColor();
    return QColor(sum[0] / counted, sum[1] / counted, sum[2] / counted);
}

// Read for every light of the rig each time the preview redraws, so it keeps to arrays on the
// stack: with hashes of roles and a set of shared channels per light, a rig of 4,000 cost the
// thread that ticks the show milliseconds a redraw.
QList<QColor> StageTap::headColours(const km::Fixture &fixture, const km::FixtureProfile &profile,
                                    const km::FrameSet &frames)
{
    const int n = int(profile.channels.size());
    if (n < 1)
        return {};
    // The address as read may be anything the show holds: add in 64 bits.
    Readings values(n, -1);
    bool anyValue = false;
    for (int i = 0; i < n; ++i) {
        values[i] = channelValue(frames, fixture.universe, std::int64_t(fixture.address) + i);
        anyValue = anyValue || values[i] != -1;
    }
    // No channel lies in the frames, for example because the universe was never written. The empty
    // list makes fixtureStates leave the light unlit with an invalid colour, which differs from a
    // light known to be black.
    if (!anyValue)
        return {};

    QVarLengthArray<bool, 32> inHead(n, false);
    for (const QList<int> &head : profile.heads) {
        for (int index : head) {
            // The range check keeps a stray index in the profile from writing outside the array.
            if (index >= 0 && index < n)
                inHead[index] = true;
        }
    }
    // The channels no head claims, in channel order, so the last of a repeated role counts.
    QVarLengthArray<int, 32> shared;
    int sharedDim = -1;
    for (int i = 0; i < n; ++i) {
        if (inHead[i])
            continue;
        shared.append(i);
        if (values[i] != -1 && profile.channels.at(i) == QLatin1String("dim"))
            sharedDim = values[i];
    }

    // Works out one head's colour in three steps: its own red, green and blue, else its own
    // filters, else the shared filters; then the dimmer scales the result.
    const auto colourOf = [&](const int *head, qsizetype count) {
        // The head's own reading of each role: the last channel of that role that has a value.
        int red = -1, green = -1, blue = -1, dim = -1;
        bool anyRole = false;
        bool hasRgb = false;
        for (qsizetype c = 0; c < count; ++c) {
            const int index = head[c];
            if (index < 0 || index >= n)
                continue;
            const QString &role = profile.channels.at(index);
            const bool isRed = role == QLatin1String("red");
            const bool isGreen = !isRed && role == QLatin1String("green");
            const bool isBlue = !isRed && !isGreen && role == QLatin1String("blue");
            // Noted before the missing-value test, so a head that has colour channels but no
            // readings comes out black instead of falling back to the filters.
            hasRgb = hasRgb || isRed || isGreen || isBlue;
            const int value = values[index];
            if (value == -1)
                continue;
            anyRole = true;
            if (isRed)
                red = value;
            else if (isGreen)
                green = value;
            else if (isBlue)
                blue = value;
            else if (role == QLatin1String("dim"))
                dim = value;
        }
        QColor colour;
        if (hasRgb) {
            colour = anyRole ? QColor(qMax(red, 0), qMax(green, 0), qMax(blue, 0)) : QColor(0, 0, 0);
        } else {
            colour = filterColour(profile, head, count, values);
            if (!colour.isValid())
                colour = filterColour(profile, shared.constData(), shared.size(), values);
        }
        // The shared dimmer stands in only when the head has no dimmer reading of its own; the two
        // are not multiplied.
        if (dim < 0)
            dim = sharedDim;
        if (colour.isValid() && dim >= 0) {
            // Red 200 at dim 128 gives 200 * 128 / 255 = 100.4, so 100.
            const double scale = dim / 255.0;
            return QColor(roundHalfAway(colour.red() * scale), roundHalfAway(colour.green() * scale),
                          roundHalfAway(colour.blue() * scale));
        }
        // With no colour known, the dimmer alone is drawn as white light: dim 180 gives (180, 180,
        // 180).
        if (!colour.isValid())
            return dim >= 0 ? QColor(dim, dim, dim) : QColor(0, 0, 0);
        return colour;
    };

    QList<QColor> colours;
    if (profile.heads.isEmpty()) {
        // A light of one head: every channel is the head's.
        QVarLengthArray<int, 32> all(n);
        for (int i = 0; i < n; ++i)
            all[i] = i;
        colours.append(colourOf(all.constData(), all.size()));
        return colours;
    }
    colours.reserve(profile.heads.size());
    // Each head yields an entry, even one without channels, so positions match the profile's head
    // order.
    for (const QList<int> &head : profile.heads)
        colours.append(colourOf(head.constData(), head.size()));
    return colours;
}

QList<StageTap::FixtureState> StageTap::fixtureStates(const km::Rig &rig, const km::ProfileIndex &profiles,
                                                      const km::FrameSet &frames)
{
    QList<FixtureState> states;
    states.reserve(rig.fixtures.size());
    for (const km::Fixture &fixture : rig.fixtures) {
        FixtureState state;
        // The home position holds unless a reading replaces it below, so a light without a profile
        // or a frame still points somewhere.
        state.pan = fixture.panHome;
        state.tilt = fixture.tiltHome;
        const auto found = profiles.isEmpty() ? profiles.cend() : profiles.constFind(fixture.profileId);
        if (found != profiles.cend() && !found->channels.isEmpty()) {
            const km::FixtureProfile &profile = *found;
            state.heads = headColours(fixture, profile, frames);
            if (!state.heads.isEmpty()) {
                double sum[3] = {0, 0, 0};
                for (const QColor &head : std::as_const(state.heads)) {
                    sum[0] += head.red();
                    sum[1] += head.green();
                    sum[2] += head.blue();
                    // Judged head by head, not from the mean: one head of four at red 1 averages
                    // 0.25, which rounds to 0, yet the light is lit.
                    if (head.red() >= 1 || head.green() >= 1 || head.blue() >= 1)
                        state.lit = true;
                }
                const double count = double(state.heads.size());
                // The mean over the heads: one at red 255 and one dark give 127.5, which rounds to
                // 128.
                state.colour = QColor(roundHalfAway(sum[0] / count), roundHalfAway(sum[1] / count),
                                      roundHalfAway(sum[2] / count));
                const int p = int(profile.channels.indexOf(QStringLiteral("pan")));
                const int t = int(profile.channels.indexOf(QStringLiteral("tilt")));
                // Both channels must exist in the profile before either is read. Each is then
                // replaced separately, with 0 to 255 mapped onto 0.0 to 1.0.
                if (p >= 0 && t >= 0) {
                    const int pan = channelValue(frames, fixture.universe, std::int64_t(fixture.address) + p);
                    const int tilt = channelValue(frames, fixture.universe, std::int64_t(fixture.address) + t);
                    if (pan != -1)
                        state.pan = pan / 255.0;
                    if (tilt != -1)
                        state.tilt = tilt / 255.0;
                }
            }
        }
        states.append(std::move(state));
    }
    return states;
}

} // namespace km::ui
