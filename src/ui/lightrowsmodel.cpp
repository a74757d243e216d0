#include "lightrowsmodel.h"

#include "ui/typednumbers.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <iterator>

namespace km::ui {

namespace {

// Every field a row shows, named once: its role is its place here after Qt::UserRole.
struct Field {
    const char *name;
    QVariant (*read)(const LightRow &light);
};

const Field kFields[] = {
    {"rigId", [](const LightRow &l) { return QVariant(l.rigId); }},
    {"fixtureId", [](const LightRow &l) { return QVariant(l.fixtureId); }},
    {"label", [](const LightRow &l) { return QVariant(l.label); }},
    {"rigName", [](const LightRow &l) { return QVariant(l.rigName); }},
    {"words", [](const LightRow &l) { return QVariant(l.words); }},
    {"profileId", [](const LightRow &l) { return QVariant(l.profileId); }},
    {"calibrated", [](const LightRow &l) { return QVariant(l.calibrated); }},
    {"universe", [](const LightRow &l) { return QVariant(int(l.universe)); }},
    {"address", [](const LightRow &l) { return QVariant(int(l.address)); }},
    {"footprint", [](const LightRow &l) { return QVariant(int(l.footprint)); }},
    {"absent", [](const LightRow &l) { return QVariant(l.absent); }},
    {"swapped", [](const LightRow &l) { return QVariant(l.swapped); }},
    {"extra", [](const LightRow &l) { return QVariant(l.extra); }},
    {"changed", [](const LightRow &l) { return QVariant(l.changed); }},
    {"canCalibrate", [](const LightRow &l) { return QVariant(l.canCalibrate); }},
    {"needsStage", [](const LightRow &l) { return QVariant(l.needsStage); }},
};

constexpr int kFirstFieldRole = Qt::UserRole + 1;
constexpr int kFieldCount = int(std::size(kFields));

// The row's own state, after the fields.
enum StateRole {
    OpenRole = kFirstFieldRole + kFieldCount,
    PanelRole,
    FlashingRole,
    VerbsRole,
    LastVerbsRole,
};

QString keyOf(const LightRow &light, int place)
{
    return light.rigId + QLatin1Char('\n') + light.fixtureId + QLatin1Char('\n') + QString::number(place);
}

// The key of each row: rig, fixture id, and how many rows of that pair came before it.
QStringList keysOf(const QList<LightRow> &rows)
{
    QStringList keys;
    keys.reserve(rows.size());
    QHash<QString, int> seen;
    for (const LightRow &light : rows) {
        int &place = seen[light.rigId + QLatin1Char('\n') + light.fixtureId];
        keys.append(keyOf(light, place++));
    }
    return keys;
}

// The places, in order, of a longest run of targets that already rise: those rows stay put.
QList<bool> risingRun(const QList<int> &targets)
{
    QList<int> tails;     // index into targets of the smallest tail of each run length
    QList<int> previous(targets.size(), -1);
    for (int k = 0; k < targets.size(); ++k) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), targets[k],
                                         [&targets](int index, int target) { return targets[index] < target; });
        const auto length = at - tails.begin();
        previous[k] = length > 0 ? tails[length - 1] : -1;
        if (at == tails.end())
            tails.append(k);
        else
            *at = k;
    }
    QList<bool> kept(targets.size(), false);
    for (int k = tails.isEmpty() ? -1 : tails.last(); k >= 0; k = previous[k])
        kept[k] = true;
    return kept;
}

} // namespace

LightRowsModel::LightRowsModel(LightsBackEnd *backEnd, QObject *parent)
    : QAbstractListModel(parent)
    , m_backEnd(backEnd)
{
}

void LightRowsModel::setRows(const QList<LightRow> &rows)
{
    const int countBefore = count();
    const QStringList keys = keysOf(rows);
    QHash<QString, int> wanted;
    wanted.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        wanted.insert(keys[i], i);

    // The rows of lights that went, last first, a run of neighbours at a time.
    for (int end = count() - 1; end >= 0;) {
        if (wanted.contains(m_rows[end].key)) {
            --end;
            continue;
        }
        int first = end;
        while (first > 0 && !wanted.contains(m_rows[first - 1].key))
            --first;
        beginRemoveRows({}, first, end);
        m_rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    // The rows left that keep their order stay; each of the others moves once.
    QSet<QString> present;
    present.reserve(m_rows.size());
    QList<int> targets;
    targets.reserve(m_rows.size());
    for (Entry &entry : m_rows) {
        entry.target = wanted.value(entry.key);
        targets.append(entry.target);
        present.insert(entry.key);
    }
    const QList<bool> kept = risingRun(targets);
    for (int k = 0; k < m_rows.size(); ++k)
        m_rows[k].settled = kept[k];

    // Place by place: above `at` every row is final, and the settled rows below rise.
    for (int at = 0; at < rows.size();) {
        const QString &key = keys[at];
        if (at < m_rows.size() && m_rows[at].key == key) {
            update(at, rows[at]);
            m_rows[at].settled = true;
            ++at;
            continue;
        }
        if (!present.contains(key)) {
            // New lights that follow one another go in as one run.
            int last = at;
            while (last + 1 < rows.size() && !present.contains(keys[last + 1]))
                ++last;
            beginInsertRows({}, at, last);
            for (int i = at; i <= last; ++i)
                m_rows.insert(i, Entry {keys[i], rows[i], i, true});
            endInsertRows();
            at = last + 1;
            continue;
        }
        int from = at + 1;
        while (m_rows[from].key != key)
            ++from;
        Entry &here = m_rows[at];
        if (!here.settled && m_rows[from].settled) {
            // The row here belongs further down: before the first settled row that follows it.
            int before = at + 1;
            while (before < m_rows.size() && !(m_rows[before].settled && m_rows[before].target > here.target))
                ++before;
            here.settled = true;
            move(at, before);
            continue;
        }
        move(from, at);
        update(at, rows[at]);
        m_rows[at].settled = true;
        ++at;
    }

    if (count() != countBefore)
        emit countChanged();
}

void LightRowsModel::move(int from, int before)
{
    beginMoveRows({}, from, from, {}, before);
    m_rows.move(from, before > from ? before - 1 : before);
    endMoveRows();
}

void LightRowsModel::update(int index, const LightRow &light)
{
    Entry &entry = m_rows[index];
    if (entry.light == light)
        return;
    QList<int> roles;
    for (int f = 0; f < kFieldCount; ++f) {
        if (kFields[f].read(entry.light) != kFields[f].read(light))
            roles.append(kFirstFieldRole + f);
    }
    if (verbsOf(entry.light, false) != verbsOf(light, false))
        roles.append(VerbsRole);
    if (verbsOf(entry.light, true) != verbsOf(light, true))
        roles.append(LastVerbsRole);
    entry.light = light;
    // Fields no row shows (where the light stands, its model's name) change no role.
    if (!roles.isEmpty())
        emit dataChanged(this->index(index), this->index(index), roles);
}

void LightRowsModel::announce(const QString &fixtureId, const QList<int> &roles)
{
    if (fixtureId.isEmpty())
        return;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].light.fixtureId == fixtureId)
            emit dataChanged(index(i), index(i), roles);
    }
}

void LightRowsModel::setFlashing(const QString &fixtureId)
{
    if (fixtureId == m_flashingId)
        return;
    const QString was = m_flashingId;
    m_flashingId = fixtureId;
    announce(was, {FlashingRole, VerbsRole});
    announce(fixtureId, {FlashingRole, VerbsRole});
}

bool LightRowsModel::isOpen(const LightRow &light) const
{
    return !m_openId.isEmpty() && light.fixtureId == m_openId;
}

bool LightRowsModel::isFlashing(const LightRow &light) const
{
    return !m_flashingId.isEmpty() && light.fixtureId == m_flashingId;
}

QString LightRowsModel::openRigId() const
{
    if (m_openId.isEmpty())
        return {};
    if (!m_panelRigId.isEmpty())
        return m_panelRigId;
    for (const Entry &entry : m_rows) {
        if (entry.light.fixtureId == m_openId)
            return entry.light.rigId;
    }
    return {};
}

void LightRowsModel::setOpen(const QString &fixtureId, LightPanel panel, const QString &panelRigId)
{
    if (fixtureId == m_openId && panel == m_panel)
        return;
    const QString was = m_openId;
    m_openId = fixtureId;
    m_panel = panel;
    m_panelRigId = panelRigId;
    m_typed.clear();
    if (was != fixtureId) {
        announce(was, {OpenRole, PanelRole});
        announce(fixtureId, {OpenRole, PanelRole});
    } else {
        announce(fixtureId, {PanelRole});
    }
    emit openChanged();
}

void LightRowsModel::toggle(const QString &fixtureId)
{
    if (fixtureId == m_openId)
        fold();
    else
        setOpen(fixtureId, LightPanel::Verbs);
}

void LightRowsModel::fold() { setOpen(QString(), m_panel); }

void LightRowsModel::forget() { setOpen(QString(), LightPanel::Verbs); }

void LightRowsModel::showPanel(const QString &name)
{
    LightPanel panel;
    if (panelOf(name, &panel))
        setOpen(m_openId, panel);
}

QString LightRowsModel::typedOr(const QString &field, const QString &shown) const
{
    return m_typed.value(field, shown);
}

void LightRowsModel::keepTyped(const QString &field, const QString &text) { m_typed.insert(field, text); }

QString LightRowsModel::runVerb(int index, const QString &name)
{
    const LightVerb *verb = lightVerb(name);
    if (!isValid(index) || !verb)
        return {};
    // A copy: the back end's answer brings new rows.
    const LightRow light = m_rows[index].light;
    const bool flashing = isFlashing(light);
    if (!verb->offered(light))
        return {};
    if (verb->folds)
        fold();
    if (verb->opensPanel)
        setOpen(light.fixtureId, verb->panel, light.rigId);
    return verb->ask && m_backEnd ? verb->ask(*m_backEnd, light, flashing) : QString();
}

QString LightRowsModel::answerPanel(int index, const std::function<QString(LightsBackEnd &, const LightRow &)> &ask)
{
    if (!isValid(index))
        return {};
    const LightRow light = m_rows[index].light;
    const QString words = m_backEnd ? ask(*m_backEnd, light) : QString();
    setOpen(m_openId, LightPanel::Verbs);
    return words;
}

QString LightRowsModel::setAddress(int index, const QString &universe, const QString &address)
{
    return answerPanel(index, [&](LightsBackEnd &backEnd, const LightRow &light) {
        return backEnd.moveLight(light.rigId, light.fixtureId, readChannelNumber(universe), readChannelNumber(address));
    });
}

QString LightRowsModel::addExtra(int index, const QString &address)
{
    return answerPanel(index, [&](LightsBackEnd &backEnd, const LightRow &light) {
        return backEnd.addExtraLight(light.rigId, light.fixtureId, light.universe, readChannelNumber(address));
    });
}

QString LightRowsModel::chooseModel(int index, const QString &profileId)
{
    return answerPanel(index, [&](LightsBackEnd &backEnd, const LightRow &light) {
        return backEnd.swapLight(light.rigId, light.fixtureId, profileId);
    });
}

QVariantList LightRowsModel::verbsOf(const LightRow &light, bool afterNote) const
{
    const bool flashing = isFlashing(light);
    QVariantList verbs;
    for (const LightVerb &verb : lightVerbs()) {
        if (verb.afterNote != afterNote)
            continue;
        verbs.append(QVariantMap {
            {QStringLiteral("name"), QString::fromLatin1(verb.name)},
            {QStringLiteral("shown"), verb.offered(light)},
            {QStringLiteral("label"), verb.label(light, flashing)},
            {QStringLiteral("on"), verb.onWhileFlashing && flashing},
            {QStringLiteral("accent"), verb.accent},
        });
    }
    return verbs;
}

int LightRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant LightRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValid(index.row()))
        return {};
    const LightRow &light = m_rows[index.row()].light;
    if (role >= kFirstFieldRole && role < kFirstFieldRole + kFieldCount)
        return kFields[role - kFirstFieldRole].read(light);
    switch (role) {
    case OpenRole: return isOpen(light);
    case PanelRole: return isOpen(light) ? panel() : QString();
    case FlashingRole: return isFlashing(light);
    case VerbsRole: return verbsOf(light, false);
    case LastVerbsRole: return verbsOf(light, true);
    default: return {};
    }
}

QHash<int, QByteArray> LightRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int f = 0; f < kFieldCount; ++f)
        names.insert(kFirstFieldRole + f, kFields[f].name);
    names.insert(OpenRole, "open");
    names.insert(PanelRole, "panel");
    names.insert(FlashingRole, "flashing");
    names.insert(VerbsRole, "verbs");
    names.insert(LastVerbsRole, "lastVerbs");
    return names;
}

int LightRowsModel::roleOf(const QByteArray &name) const { return roleNames().key(name, -1); }

} // namespace km::ui
