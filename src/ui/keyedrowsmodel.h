#pragma once
// `KeyedRowsModel`, a list model whose rows are named by a key and whose roles are plain values,
// for lists a view must follow in place: a thumb on a row, a bar that animates its width or a
// slider being dragged survive a change, because the row under them is never made again. The
// owner hands in the whole list as it now is; the model says what differs: a row whose key went
// is removed, a new key inserted, a key found lower down moved up, and a row that stayed is told
// only the roles whose values changed (keyeddiff.h). A key given twice is told apart by its place
// among its namesakes, so two pages of one name are two rows.
//
// Subclasses name the roles once; a row's values come in that order. Main thread only.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace km::ui {

template <typename, typename>
class KeyedListRows;

class KeyedRowsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row {
        QString key;
        QVariantList values; // one per role, in the order of the role names
    };

    // The roles' names, in the order of every row's values; the first role is Qt::UserRole + 1.
    explicit KeyedRowsModel(const QList<QByteArray> &roles, QObject *parent = nullptr);

    // The rows as they are now. A row with fewer values than roles reads the rest as undefined.
    void setRows(const QList<Row> &rows);

    int count() const { return int(m_rows.size()); }
    // The value of the named role in that row; invalid for a row or a name there is not.
    QVariant value(int row, const QByteArray &role) const;
    // The key the row was given.
    QString key(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    template <typename, typename>
    friend class KeyedListRows;

    void update(int index, const Row &row);

    QList<QByteArray> m_roles;
    QList<Row> m_rows;
};

} // namespace km::ui
