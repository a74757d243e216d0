#pragma once
// `AppActivityModel`, the App panel's activity log: one line per action, oldest first, at most
// a fixed number of lines. A new line is appended at the bottom and, once the log is full, the
// oldest leaves from the top, so a view keeps every line it has made and a finger on the list is
// not thrown off. A snapshot's log replaces the lines: what the new log shares with the end of
// the old one stays, and only the rest is removed or appended.
//
// Role "line" (and the display role). Main thread only.

#include <QAbstractListModel>
#include <QStringList>

namespace km::ui {

class AppActivityModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // maxLines below one keeps one.
    explicit AppActivityModel(int maxLines, QObject *parent = nullptr);

    void append(const QString &line);
    void replace(const QStringList &lines);
    void clear() { replace({}); }

    const QStringList &lines() const { return m_lines; }
    int count() const { return int(m_lines.size()); }
    int maxLines() const { return m_maxLines; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void dropFirst(int lines);
    void appendAll(const QStringList &lines);

    int m_maxLines;
    QStringList m_lines;
};

} // namespace km::ui
