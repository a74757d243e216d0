// Putting something other than the show on the lights from the Lights screen (one look held
// to see where the heads land, one light flashed to find it in the room), and the list of the
// show's looks that point moving heads.

#include "venuestage.h"

#include "lampcheckoutput.h"

#include "engine/renderlook.h"
#include "show/show.h"
#include "show/showindex.h"

#include <QCollator>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace km::ui {

bool VenueStage::previewLook(const QString &lookId, QString *words)
{
    if (!m_tonightShow)
        return false;
    const auto look = std::find_if(m_tonightShow->looks.cbegin(), m_tonightShow->looks.cend(),
                                   [&](const Look &candidate) { return candidate.lookId == lookId; });
    // Refused before anything else is touched: a calibration or a flash goes on as it was.
    if (look == m_tonightShow->looks.cend()) {
        if (words)
            *words = QStringLiteral("This show has no such look.");
        return false;
    }
    if (isCalibrating())
        endCalibration();
    m_flashingId.clear(); // the look's frames replace the flash's below

    ChannelValues frames;
    const ProfileIndex models = profileIndex(*m_tonightShow);
    for (const Rig *rig : showRigs(*m_tonightShow)) {
        for (const ChannelValues::Entry entry : renderLook(*look, *rig, models)) {
            if (!frames.contains(entry.universe, entry.channel))
                frames.insert(entry.universe, entry.channel, entry.value);
        }
    }
    m_previewLookId = lookId;
    hold(frames);
    if (words)
        *words = QStringLiteral("Showing '%1'. Look at where the heads land.").arg(look->name.isEmpty() ? lookId : look->name);
    emit changed();
    return true;
}

void VenueStage::endPreview()
{
    if (m_previewLookId.isEmpty())
        return;
    release();
    emit changed();
}

void VenueStage::flashLight(const QString &fixtureId)
{
    if (fixtureId == m_flashingId)
        return;
    if (!fixtureId.isEmpty()) {
        m_flashingId = fixtureId;
        if (m_tonightShow)
            hold(LampCheckOutput::fixtureFrames(*m_tonightShow, fixtureId));
        emit changed();
        return;
    }
    if (isCalibrating()) {
        m_flashingId.clear();
        hold(calibrationFrames());
    } else {
        release();
    }
    emit changed();
}

bool noneCalibratable(const AimedLook &look)
{
    return std::none_of(look.movers.cbegin(), look.movers.cend(), [](const AimedHead &head) { return head.canCalibrate; });
}

QList<AimedLook> VenueStage::aimedLooks() const
{
    return m_tonightShow ? aimedLooks(lights()) : QList<AimedLook>();
}

QList<AimedLook> VenueStage::aimedLooks(const QList<LightRow> &rows) const
{
    QList<AimedLook> list;
    if (!m_tonightShow)
        return list;
    // The first head row for each fixture id, as a look's aims name heads by fixture id only,
    // with its place among the heads by label: each look then sorts its heads by that place,
    // and the locale's comparison runs once per head rather than once per look.
    QList<const LightRow *> byLabel;
    QSet<QString> seen;
    for (const LightRow &row : rows) {
        if (!row.extra && row.mover && !seen.contains(row.fixtureId)) {
            seen.insert(row.fixtureId);
            byLabel.append(&row);
        }
    }
    QCollator collator;
    std::sort(byLabel.begin(), byLabel.end(),
              [&collator](const LightRow *a, const LightRow *b) { return collator.compare(a->label, b->label) < 0; });
    QHash<QString, std::pair<qsizetype, const LightRow *>> heads; // fixture id -> (place, row)
    heads.reserve(byLabel.size());
    for (qsizetype i = 0; i < byLabel.size(); ++i)
        heads.insert(byLabel.at(i)->fixtureId, {i, byLabel.at(i)});

    QHash<QString, int> songsByLook;
    for (const Song &song : m_tonightShow->songs) {
        QSet<QString> named;
        for (const Cue &cue : song.cues)
            named.insert(cue.lookId);
        for (const QString &lookId : std::as_const(named))
            ++songsByLook[lookId];
    }
    std::vector<std::pair<qsizetype, const LightRow *>> pointed;
    for (const Look &look : m_tonightShow->looks) {
        AimedLook aimed;
        pointed.clear();
        for (auto aim = look.aims.cbegin(); aim != look.aims.cend(); ++aim) {
            if (!aim->hasPan && !aim->hasTilt && !aim->hasPoint)
                continue;
            ++aimed.heads;
            const auto head = heads.constFind(aim.key());
            if (head != heads.cend())
                pointed.push_back(*head);
        }
        if (aimed.heads == 0)
            continue;
        std::sort(pointed.begin(), pointed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        aimed.movers.reserve(qsizetype(pointed.size()));
        for (const auto &[place, row] : pointed) {
            aimed.movers.append({row->rigId, row->fixtureId, row->label, row->canCalibrate, row->needsStage,
                                 !row->calibrated.isEmpty()});
        }
        aimed.lookId = look.lookId;
        aimed.name = look.name.isEmpty() ? look.lookId : look.name;
        aimed.songs = songsByLook.value(look.lookId);
        list.append(std::move(aimed));
    }
    return list;
}

} // namespace km::ui
