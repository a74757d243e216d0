/*
 * Brings the held rows in step with a list handed in whole. setRows gives the keys of both lists
 * to the diff, which edits m_rows through KeyedListRows and has update called for each row that
 * stayed; inserted rows arrive with their values already copied. Roles are numbered from
 * kFirstRole, and a role's distance from it is the position of its value in a row.
 */
#include "ui/keyedrowsmodel.h"

#include "ui/keyeddiff.h"

namespace km::ui {

namespace {

constexpr int kFirstRole = Qt::UserRole + 1;

} // namespace

KeyedRowsModel::KeyedRowsModel(const QList<QByteArray> &roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(roles)
{
}

void KeyedRowsModel::setRows(const QList<Row> &rows)
{
    const int countBefore = count();
    KeyedListRows<KeyedRowsModel, Row> diff(*this, m_rows, rows);
    // A row found lower down is pulled up to its place, as these lists have always been told.
    applyKeyedDiff(
        countBefore, [this](int i) -> const QString & { return m_rows.at(i).key; },
        int(rows.size()), [&rows](int i) -> const QString & { return rows.at(i).key; }, diff, KeyedMoves::Upward);
    // Compared only after the whole diff, so handlers see the final list; one key swapped for
    // another leaves the count equal and emits nothing.
    if (count() != countBefore)
        emit countChanged();
}

void KeyedRowsModel::update(int index, const Row &row)
{
    // Only the values can differ, as the diff paired the two rows by equal keys.
    QVariantList &values = m_rows[index].values;
    QList<int> roles;
    for (int r = 0; r < m_roles.size(); ++r) {
        const QVariant was = values.value(r);
        const QVariant now = row.values.value(r);
        // A value of another type may compare equal and still draw differently ("1" and 1).
        if (was.metaType() != now.metaType() || was != now)
            roles.append(kFirstRole + r);
    }
    if (roles.isEmpty())
        return;
    // Stored before the signal, since views read the new values back through data while handling
    // it.
    values = row.values;
    emit dataChanged(this->index(index), this->index(index), roles);
}

QVariant KeyedRowsModel::value(int row, const QByteArray &role) const
{
    const int r = int(m_roles.indexOf(role));
    if (row < 0 || row >= m_rows.size() || r < 0)
        return {};
    return m_rows[row].values.value(r);
}

QString KeyedRowsModel::key(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].key : QString();
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Built-in roles such as Qt::DisplayRole lie below kFirstRole, come out negative and read as
    // invalid.
    const int r = role - kFirstRole;
    if (r < 0 || r >= m_roles.size())
        return {};
    return m_rows[index.row()].values.value(r);
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int r = 0; r < m_roles.size(); ++r)
        names.insert(kFirstRole + r, m_roles[r]);
    return names;
}

} // namespace km::ui
