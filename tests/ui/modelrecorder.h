#pragma once
// Every signal a list model sends, in words ("remove 1-2", "insert 0-0", "move 2 to 0",
// "change 1 a,b" with the changed roles' names sorted, "reset"); and the keys it said it has,
// replayed from those signals alone and compared with the keys it has after each one. A view
// that follows a model by its signals sees what the replay sees: a model whose signals do not
// add up to its rows shows a list that is not its own.

#include <QAbstractItemModel>
#include <QStringList>
#include <QTest>

#include <functional>

namespace km::test {

class ModelRecorder {
public:
    // The key of a row as the model holds it now.
    using KeyOf = std::function<QString(int row)>;

    ModelRecorder(QAbstractItemModel &model, KeyOf keyOf)
        : m_model(model)
        , m_keyOf(std::move(keyOf))
        , m_shadow(keys())
    {
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this](const QModelIndex &, int first, int last) {
            events << QStringLiteral("remove %1-%2").arg(first).arg(last);
            m_shadow.remove(first, last - first + 1);
            check();
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this](const QModelIndex &, int first, int last) {
            events << QStringLiteral("insert %1-%2").arg(first).arg(last);
            for (int i = first; i <= last; ++i)
                m_shadow.insert(i, m_keyOf(i));
            check();
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex &, int start, int end, const QModelIndex &, int row) {
                             events << QStringLiteral("move %1 to %2").arg(start).arg(row);
                             QCOMPARE(start, end); // the models move one row at a time
                             m_shadow.move(start, row > start ? row - 1 : row);
                             check();
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             QCOMPARE(from, to);
                             QStringList names;
                             const QHash<int, QByteArray> named = m_model.roleNames();
                             for (const int role : roles)
                                 names << QString::fromLatin1(named.value(role));
                             names.sort();
                             events << QStringLiteral("change %1 %2").arg(from.row()).arg(names.join(QLatin1Char(',')));
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { events << QStringLiteral("reset"); });
    }

    QStringList keys() const
    {
        QStringList all;
        for (int row = 0; row < m_model.rowCount(); ++row)
            all << m_keyOf(row);
        return all;
    }

    QStringList events;
    // One sentence for each signal after which the replayed keys were not the model's.
    QStringList broken;

private:
    void check()
    {
        if (m_shadow != keys())
            broken << QStringLiteral("after %1: said %2, has %3")
                          .arg(events.last(), m_shadow.join(QLatin1Char(' ')), keys().join(QLatin1Char(' ')));
    }

    QAbstractItemModel &m_model;
    KeyOf m_keyOf;
    QStringList m_shadow;
};

} // namespace km::test
