#include "lightrowsmodel.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

namespace km::ui {

namespace {

QString textOf(const QVariantMap &light, const char *name)
{
    const QVariant value = light.value(QLatin1String(name));
    return value.isNull() ? QString() : value.toString();
}

int numberOf(const QVariantMap &light, const char *name)
{
    bool ok = false;
    const double value = light.value(QLatin1String(name)).toDouble(&ok);
    // Past what a row can show is as good as nothing: the back end never sends it.
    return ok && value >= -2147483648.0 && value <= 2147483647.0 ? int(value) : 0;
}

// Only a true, not a "true" nor a 1: the back end sends booleans, and a stray value is no flag.
bool flagOf(const QVariantMap &light, const char *name)
{
    const QVariant value = light.value(QLatin1String(name));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

LightRowsModel::LightRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

LightRowsModel::Row LightRowsModel::rowOf(const QVariant &light)
{
    const QVariantMap map = light.toMap();
    Row row;
    row.rigId = textOf(map, "rigId");
    row.fixtureId = textOf(map, "fixtureId");
    row.label = textOf(map, "label");
    row.rigName = textOf(map, "rigName");
    row.words = textOf(map, "words");
    row.profileId = textOf(map, "profileId");
    row.calibrated = textOf(map, "calibrated");
    row.universe = numberOf(map, "universe");
    row.address = numberOf(map, "address");
    row.footprint = numberOf(map, "footprint");
    row.absent = flagOf(map, "absent");
    row.swapped = flagOf(map, "swapped");
    row.extra = flagOf(map, "extra");
    row.changed = flagOf(map, "changed");
    row.canCalibrate = flagOf(map, "canCalibrate");
    row.needsStage = flagOf(map, "needsStage");
    return row;
}

QList<int> LightRowsModel::changedRoles(const Row &was, const Row &now)
{
    QList<int> roles;
    const auto note = [&roles](bool differs, Role role) {
        if (differs)
            roles.append(role);
    };
    note(was.rigId != now.rigId, RigIdRole);
    note(was.fixtureId != now.fixtureId, FixtureIdRole);
    note(was.label != now.label, LabelRole);
    note(was.rigName != now.rigName, RigNameRole);
    note(was.words != now.words, WordsRole);
    note(was.profileId != now.profileId, ProfileIdRole);
    note(was.calibrated != now.calibrated, CalibratedRole);
    note(was.universe != now.universe, UniverseRole);
    note(was.address != now.address, AddressRole);
    note(was.footprint != now.footprint, FootprintRole);
    note(was.absent != now.absent, AbsentRole);
    note(was.swapped != now.swapped, SwappedRole);
    note(was.extra != now.extra, ExtraRole);
    note(was.changed != now.changed, ChangedRole);
    note(was.canCalibrate != now.canCalibrate, CanCalibrateRole);
    note(was.needsStage != now.needsStage, NeedsStageRole);
    return roles;
}

void LightRowsModel::setLights(const QVariantList &lights)
{
    m_lights = lights;
    QList<Row> wanted;
    wanted.reserve(lights.size());
    QSet<QString> wantedKeys;
    wantedKeys.reserve(lights.size());
    for (const QVariant &light : lights) {
        wanted.append(rowOf(light));
        wantedKeys.insert(wanted.last().key());
    }
    const int countBefore = count();

    // The rows of lights that went, last first, a run of neighbours at a time.
    for (int end = int(m_rows.size()) - 1; end >= 0;) {
        if (wantedKeys.contains(m_rows[end].key())) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !wantedKeys.contains(m_rows[first - 1].key()))
            --first;
        beginRemoveRows({}, first, end);
        m_rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    QSet<QString> had;
    had.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        had.insert(row.key());

    // Each light in order: its row where it is, changed in place; a new light's row inserted.
    // A light further down than its turn means another order, which is rare: the rest of the
    // rows is simply made again.
    int at = 0;
    bool remaking = false;
    for (qsizetype k = 0; k < wanted.size(); ++k) {
        const Row &row = wanted[k];
        if (!remaking && at < m_rows.size() && m_rows[at].key() == row.key()) {
            if (!(m_rows[at] == row)) {
                const QList<int> roles = changedRoles(m_rows[at], row);
                m_rows[at] = row;
                const QModelIndex changed = index(at);
                emit dataChanged(changed, changed, roles);
            }
            ++at;
            continue;
        }
        if (!remaking && had.contains(row.key())) {
            beginRemoveRows({}, at, int(m_rows.size()) - 1);
            m_rows.remove(at, m_rows.size() - at);
            endRemoveRows();
            remaking = true;
        }
        // The new lights that follow one another go in as one run.
        qsizetype last = k;
        while (last + 1 < wanted.size() && (remaking || !had.contains(wanted[last + 1].key())))
            ++last;
        beginInsertRows({}, at, at + int(last - k));
        for (qsizetype i = k; i <= last; ++i)
            m_rows.insert(at + (i - k), wanted[i]);
        endInsertRows();
        at += int(last - k + 1);
        k = last;
    }
    // A key given twice leaves the rows made for it after the last light: they go too.
    if (at < m_rows.size()) {
        beginRemoveRows({}, at, int(m_rows.size()) - 1);
        m_rows.remove(at, m_rows.size() - at);
        endRemoveRows();
    }

    emit lightsChanged();
    if (count() != countBefore)
        emit countChanged();
}

int LightRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant LightRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case RigIdRole: return row.rigId;
    case FixtureIdRole: return row.fixtureId;
    case LabelRole: return row.label;
    case RigNameRole: return row.rigName;
    case WordsRole: return row.words;
    case ProfileIdRole: return row.profileId;
    case CalibratedRole: return row.calibrated;
    case UniverseRole: return row.universe;
    case AddressRole: return row.address;
    case FootprintRole: return row.footprint;
    case AbsentRole: return row.absent;
    case SwappedRole: return row.swapped;
    case ExtraRole: return row.extra;
    case ChangedRole: return row.changed;
    case CanCalibrateRole: return row.canCalibrate;
    case NeedsStageRole: return row.needsStage;
    default: return {};
    }
}

QHash<int, QByteArray> LightRowsModel::roleNames() const
{
    return {
        {RigIdRole, "rigId"},
        {FixtureIdRole, "fixtureId"},
        {LabelRole, "label"},
        {RigNameRole, "rigName"},
        {WordsRole, "words"},
        {ProfileIdRole, "profileId"},
        {CalibratedRole, "calibrated"},
        {UniverseRole, "universe"},
        {AddressRole, "address"},
        {FootprintRole, "footprint"},
        {AbsentRole, "absent"},
        {SwappedRole, "swapped"},
        {ExtraRole, "extra"},
        {ChangedRole, "changed"},
        {CanCalibrateRole, "canCalibrate"},
        {NeedsStageRole, "needsStage"},
    };
}

} // namespace km::ui
