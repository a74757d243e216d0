#include "stagetap.h"

#include "engine/encoder.h"
#include "show/fixtureprofile.h"
#include "show/rig.h"

#include <cmath>

namespace km::ui {

namespace {

bool isRgbRole(const QString &role)
{
    return role == QLatin1String("red") || role == QLatin1String("green") || role == QLatin1String("blue");
}

int roundHalfAway(double value) { return int(std::round(value)); }

} // namespace

StageTap::StageTap(km::DmxOutput *inner) : m_inner(inner) {}

QString StageTap::name() const { return m_inner ? m_inner->name() : QStringLiteral("none"); }

bool StageTap::open(const std::vector<int> &universes, QString *error)
{
    return m_inner ? m_inner->open(universes, error) : true;
}

void StageTap::write(int universe, const QByteArray &frame, bool changed)
{
    auto it = m_frames.find(universe);
    if (it == m_frames.end()) {
        m_frames.insert(universe, frame);
        ++m_changeCount;
    } else if (*it != frame) {
        *it = frame;
        ++m_changeCount;
    }
    if (m_inner)
        m_inner->write(universe, frame, changed);
}

void StageTap::close()
{
    if (m_inner)
        m_inner->close();
}

const km::SendWatch *StageTap::sendingFlag() const { return nullptr; }

int StageTap::channelValue(const km::FrameSet &frames, int universe, std::int64_t channel)
{
    const auto it = frames.constFind(universe);
    if (it == frames.cend() || channel < 1 || channel > it->size())
        return -1;
    return quint8(it->at(qsizetype(channel - 1)));
}

QSet<int> StageTap::sharedChannels(const km::FixtureProfile &profile)
{
    QSet<int> shared;
    for (int i = 0; i < profile.channels.size(); ++i)
        shared.insert(i);
    for (const QList<int> &head : profile.heads) {
        for (int index : head)
            shared.remove(index);
    }
    return shared;
}

QColor StageTap::filterColour(const km::FixtureProfile &profile, const QList<int> &channels,
                              const QHash<int, int> &values)
{
    int cmy[3] = {-1, -1, -1};
    int wheel = -1;
    for (int index : channels) {
        const auto value = values.constFind(index);
        if (value == values.cend() || index < 0 || index >= profile.channels.size())
            continue;
        const QString &role = profile.channels.at(index);
        if (role == QLatin1String("cyan"))
            cmy[0] = *value;
        else if (role == QLatin1String("magenta"))
            cmy[1] = *value;
        else if (role == QLatin1String("yellow"))
            cmy[2] = *value;
        else if (role == QLatin1String("color_wheel") && wheel < 0)
            wheel = index;
    }
    if (cmy[0] >= 0 && cmy[1] >= 0 && cmy[2] >= 0)
        return QColor(255 - cmy[0], 255 - cmy[1], 255 - cmy[2]);
    if (wheel < 0)
        return QColor();
    const km::CapabilityRange *range = profile.rangeAt(wheel, values.value(wheel));
    if (!range)
        return QColor();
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

QList<QColor> StageTap::headColours(const km::Fixture &fixture, const km::FixtureProfile &profile,
                                    const km::FrameSet &frames)
{
    const int n = int(profile.channels.size());
    if (n < 1)
        return {};
    // The address as read may be anything the show holds: add in 64 bits.
    QHash<int, int> values;
    for (int i = 0; i < n; ++i) {
        const int value = channelValue(frames, fixture.universe, std::int64_t(fixture.address) + i);
        if (value != -1)
            values.insert(i, value);
    }
    if (values.isEmpty())
        return {};

    const QSet<int> shared = sharedChannels(profile);
    QHash<QString, int> sharedRoles;
    QList<int> sharedList;
    for (int i = 0; i < n; ++i) { // in channel order, so the last of a repeated role counts
        if (!shared.contains(i))
            continue;
        sharedList.append(i);
        const auto value = values.constFind(i);
        if (value != values.cend())
            sharedRoles.insert(profile.channels.at(i), *value);
    }

    QList<QList<int>> heads = profile.heads;
    if (heads.isEmpty()) {
        QList<int> all;
        for (int i = 0; i < n; ++i)
            all.append(i);
        heads.append(all);
    }

    QList<QColor> colours;
    colours.reserve(heads.size());
    for (const QList<int> &head : std::as_const(heads)) {
        QHash<QString, int> roles;
        bool hasRgb = false;
        for (int index : head) {
            const QString role = index >= 0 && index < n ? profile.channels.at(index) : QString();
            if (isRgbRole(role))
                hasRgb = true;
            const auto value = values.constFind(index);
            if (value != values.cend())
                roles.insert(role, *value);
        }
        QColor colour;
        if (hasRgb) {
            colour = roles.isEmpty() ? QColor(0, 0, 0)
                                     : QColor(roles.value(QStringLiteral("red")), roles.value(QStringLiteral("green")),
                                              roles.value(QStringLiteral("blue")));
        } else {
            colour = filterColour(profile, head, values);
            if (!colour.isValid())
                colour = filterColour(profile, sharedList, values);
        }
        int dim = -1;
        if (const auto d = roles.constFind(QStringLiteral("dim")); d != roles.cend())
            dim = *d;
        else if (const auto s = sharedRoles.constFind(QStringLiteral("dim")); s != sharedRoles.cend())
            dim = *s;
        if (colour.isValid() && dim >= 0) {
            const double scale = dim / 255.0;
            colour = QColor(roundHalfAway(colour.red() * scale), roundHalfAway(colour.green() * scale),
                            roundHalfAway(colour.blue() * scale));
        } else if (!colour.isValid()) {
            colour = dim >= 0 ? QColor(dim, dim, dim) : QColor(0, 0, 0);
        }
        colours.append(colour);
    }
    return colours;
}

QList<StageTap::FixtureState> StageTap::fixtureStates(const km::Rig &rig, const km::ProfileIndex &profiles,
                                                      const km::FrameSet &frames)
{
    QList<FixtureState> states;
    states.reserve(rig.fixtures.size());
    for (const km::Fixture &fixture : rig.fixtures) {
        FixtureState state;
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
                    if (head.red() >= 1 || head.green() >= 1 || head.blue() >= 1)
                        state.lit = true;
                }
                const double count = double(state.heads.size());
                state.colour = QColor(roundHalfAway(sum[0] / count), roundHalfAway(sum[1] / count),
                                      roundHalfAway(sum[2] / count));
                const int p = int(profile.channels.indexOf(QStringLiteral("pan")));
                const int t = int(profile.channels.indexOf(QStringLiteral("tilt")));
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
        states.append(state);
    }
    return states;
}

} // namespace km::ui
