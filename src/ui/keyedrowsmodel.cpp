#include "ui/keyedrowsmodel.h"

#include <QSet>

namespace km::ui {

namespace {

constexpr int kFirstRole = Qt::UserRole + 1;

// The key with its place among the rows of the same key, so that namesakes stay apart.
QStringList uniqueKeys(const QList<KeyedRowsModel::Row> &rows)
{
    QStringList keys;
    keys.reserve(rows.size());
    QHash<QString, int> seen;
    for (const KeyedRowsModel::Row &row : rows) {
        int &place = seen[row.key];
        keys.append(row.key + QLatin1Char('\n') + QString::number(place++));
    }
    return keys;
}

} // namespace

KeyedRowsModel::KeyedRowsModel(const QList<QByteArray> &roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(roles)
{
}

void KeyedRowsModel::setRows(const QList<Row> &rows)
{
    const int countBefore = count();
    const QStringList keys = uniqueKeys(rows);
    const QSet<QString> wanted(keys.cbegin(), keys.cend());

    // Rows whose key went, a run of neighbours at a time from the bottom, so that the places
    // above a run stay what they were.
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
        m_given.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    QSet<QString> present;
    present.reserve(m_rows.size());
    for (const Row &row : std::as_const(m_rows))
        present.insert(row.key);

    // Place by place: above `at` every row is final. Every row left is wanted somewhere at or
    // below `at`, so the list ends as long as the one given.
    for (int at = 0; at < rows.size();) {
        const QString &key = keys[at];
        if (at < m_rows.size() && m_rows[at].key == key) {
            update(at, rows[at]);
            ++at;
            continue;
        }
        if (!present.contains(key)) {
            int last = at;
            while (last + 1 < rows.size() && !present.contains(keys[last + 1]))
                ++last;
            beginInsertRows({}, at, last);
            for (int i = at; i <= last; ++i) {
                m_rows.insert(i, Row {keys[i], rows[i].values});
                m_given.insert(i, rows[i].key);
            }
            endInsertRows();
            at = last + 1;
            continue;
        }
        int from = at + 1;
        while (m_rows[from].key != key)
            ++from;
        beginMoveRows({}, from, from, {}, at);
        m_rows.move(from, at);
        m_given.move(from, at);
        endMoveRows();
        update(at, rows[at]);
        ++at;
    }

    if (count() != countBefore)
        emit countChanged();
}

void KeyedRowsModel::update(int index, const Row &row)
{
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
    return m_given.value(row);
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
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
