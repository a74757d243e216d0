/*
 * Keeps the lights as list rows for a view and turns taps on a row into calls on the back end.
 * setRows runs a keyed diff against m_rows, so a view is told only about the rows and roles that
 * differ. The open id, the panel and the flashing id are held apart from the rows and matched by
 * fixture id when data() is read, so they outlast a new set of rows. They change through setOpen
 * and setFlashing, which announce the roles they touch. Verbs and panel answers work on a copy of
 * their row, because the call can replace m_rows.
 */
#include "lightrowsmodel.h"

#include "ui/keyeddiff.h"
#include "ui/typednumbers.h"

#include <QVariantMap>

#include <iterator>
#include <utility>

namespace km::ui {

namespace {

// Every field a row shows, named once: its role is its place here after Qt::UserRole.
struct Field {
    const char *name;
    QVariant (*read)(const LightRow &light);
};

// The place in this table is the role: "rigId" is Qt::UserRole + 1, "fixtureId" + 2, and so on to
// "needsStage" at + 16. data(), roleNames() and update() all index it, so a new field needs one
// line here and no other change to them.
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
    // Starts right after the last field, at Qt::UserRole + 17 with 16 fields, so adding a field
    // shifts these roles instead of colliding with them.
    OpenRole = kFirstFieldRole + kFieldCount,
    PanelRole,
    FlashingRole,
    VerbsRole,
    LastVerbsRole,
};

// A light's key: its rig and fixture id, as a pair, so that no two pairs can read as one.
std::pair<QString, QString> keyOf(const LightRow &light)
{
    return {light.rigId, light.fixtureId};
}

} // namespace

LightRowsModel::LightRowsModel(LightsBackEnd *backEnd, QObject *parent)
    : QAbstractListModel(parent)
    , m_backEnd(backEnd)
{
}

void LightRowsModel::setRows(const QList<LightRow> &rows)
{
    // Taken before the diff edits m_rows, so that countChanged goes out once at the end, and only
    // when the number of rows differs.
    const int countBefore = count();
    KeyedListRows<LightRowsModel, LightRow> diff(*this, m_rows, rows);
    applyKeyedDiff(
        countBefore, [this](int i) { return keyOf(m_rows.at(i)); }, int(rows.size()),
        [&rows](int i) { return keyOf(rows.at(i)); }, diff, KeyedMoves::Fewest);
    if (count() != countBefore)
        emit countChanged();
}

void LightRowsModel::update(int index, const LightRow &light)
{
    LightRow &held = m_rows[index];
    if (held == light)
        return;
    // Compares old and new through the same readers that data() uses, so a role is listed exactly
    // when its value differs.
    QList<int> roles;
    for (int f = 0; f < kFieldCount; ++f) {
        if (kFields[f].read(held) != kFields[f].read(light))
            roles.append(kFirstFieldRole + f);
    }
    // The verb lists are built from several fields, so they are compared as built: a light turned
    // absent hides Model and Address and changes the words of the drop button.
    if (verbsOf(held, false) != verbsOf(light, false))
        roles.append(VerbsRole);
    if (verbsOf(held, true) != verbsOf(light, true))
        roles.append(LastVerbsRole);
    // Stored after the comparisons, which need the old row, and before the signal, so a view
    // reading back in its slot gets the new values.
    held = light;
    // Fields no row shows (where the light stands, its model's name) change no role.
    if (!roles.isEmpty())
        emit dataChanged(this->index(index), this->index(index), roles);
}

void LightRowsModel::announce(const QString &fixtureId, const QList<int> &roles)
{
    // An empty id stands for no light, so setFlashing and setOpen can pass their old and new ids
    // here without checking either.
    if (fixtureId.isEmpty())
        return;
    // Goes on after a match, because the same fixture id can stand in two rigs and both rows must
    // be told.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].fixtureId == fixtureId)
            emit dataChanged(index(i), index(i), roles);
    }
}

void LightRowsModel::setFlashing(const QString &fixtureId)
{
    if (fixtureId == m_flashingId)
        return;
    const QString was = m_flashingId;
    // Stored before either announcement, so the old row and the new one both read back the final
    // state. The verbs are announced too, since the flash button's words and pressed look depend
    // on it.
    m_flashingId = fixtureId;
    announce(was, {FlashingRole, VerbsRole});
    announce(fixtureId, {FlashingRole, VerbsRole});
}

bool LightRowsModel::isOpen(const LightRow &light) const
{
    // Without the check for an empty id, a light whose own fixture id is empty would read as open
    // while nothing is.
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
    for (const LightRow &light : m_rows) {
        if (light.fixtureId == m_openId)
            return light.rigId;
    }
    return {};
}

// Every change of the open row or the panel goes through here; asking for the row and panel
// already set does nothing, and so keeps the typed text.
void LightRowsModel::setOpen(const QString &fixtureId, LightPanel panel, const QString &panelRigId)
{
    if (fixtureId == m_openId && panel == m_panel)
        return;
    const QString was = m_openId;
    m_openId = fixtureId;
    m_panel = panel;
    m_panelRigId = panelRigId;
    // Typed text is keyed by field name alone, so an entry left over would show up under another
    // light's panel.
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

// Passes the current panel on, so only the open id changes; the row's own panel role still
// empties, because isOpen turns false.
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
    // The shown value is used only when the field has no entry: a field the person cleared stays
    // empty.
    return m_typed.value(field, shown);
}

void LightRowsModel::keepTyped(const QString &field, const QString &text) { m_typed.insert(field, text); }

QString LightRowsModel::runVerb(int index, const QString &name)
{
    const LightVerb *verb = lightVerb(name);
    if (!isValid(index) || !verb)
        return {};
    // A copy: the back end's answer brings new rows.
    const LightRow light = m_rows[index];
    // Read before anything is asked, so the verb toggles from the state the button showed.
    const bool flashing = isFlashing(light);
    // verbsOf also lists verbs the light does not offer, with "shown" false, so being in the list
    // is no proof that the verb may run.
    if (!verb->offered(light))
        return {};
    if (verb->folds)
        fold();
    if (verb->opensPanel)
        setOpen(light.fixtureId, verb->panel, light.rigId);
    // A verb that only opens a panel has a null `ask` and answers with an empty string, as does a
    // model without a back end.
    return verb->ask && m_backEnd ? verb->ask(*m_backEnd, light, flashing) : QString();
}

QString LightRowsModel::answerPanel(int index, const std::function<QString(LightsBackEnd &, const LightRow &)> &ask)
{
    if (!isValid(index))
        return {};
    const LightRow light = m_rows[index];
    const QString words = m_backEnd ? ask(*m_backEnd, light) : QString();
    // Runs after the call. No rig is passed, so leaving a panel also clears m_panelRigId and the
    // typed text.
    setOpen(m_openId, LightPanel::Verbs);
    return words;
}

QString LightRowsModel::setAddress(int index, const QString &universe, const QString &address)
{
    return answerPanel(index, [&](LightsBackEnd &backEnd, const LightRow &light) {
        // Capturing by reference holds here because answerPanel calls the function before it
        // returns and does not keep it.
        return backEnd.moveLight(light.rigId, light.fixtureId, readChannelNumber(universe), readChannelNumber(address));
    });
}

QString LightRowsModel::addExtra(int index, const QString &address)
{
    return answerPanel(index, [&](LightsBackEnd &backEnd, const LightRow &light) {
        // Only the address is typed; the universe is that of the light the extra one is added to.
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

// A flat list: a valid parent is a row, and rows have no children.
int LightRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant LightRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !isValid(index.row()))
        return {};
    const LightRow &light = m_rows[index.row()];
    // The role is turned back into a table place by subtraction: Qt::UserRole + 2 reads
    // kFields[1], the fixture id.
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

// Searches the names by value, so roleOf("open") gives Qt::UserRole + 17.
int LightRowsModel::roleOf(const QByteArray &name) const { return roleNames().key(name, -1); }

} // namespace km::ui
