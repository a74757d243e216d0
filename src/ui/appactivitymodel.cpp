/*
 * Holds a bounded list of text lines and tells views which rows leave the top and which arrive at
 * the bottom. Both append and replace work through dropFirst and appendAll, which wrap each change
 * in the model's begin and end calls and leave countChanged to their callers.
 */
#include "ui/appactivitymodel.h"

#include <algorithm>

namespace km::ui {

namespace {

constexpr int kLineRole = Qt::UserRole + 1;

} // namespace

AppActivityModel::AppActivityModel(int maxLines, QObject *parent)
    : QAbstractListModel(parent)
    , m_maxLines(std::max(1, maxLines))
{
}

void AppActivityModel::append(const QString &line)
{
    // A full log loses one line for the new one, so the count stays equal and countChanged is not
    // emitted.
    const int before = count();
    appendAll({line});
    if (count() != before)
        emit countChanged();
}

void AppActivityModel::replace(const QStringList &given)
{
    const QStringList lines = given.mid(std::max<qsizetype>(0, given.size() - m_maxLines));
    // The longest end of the lines held that the new log starts with stays where it is.
    qsizetype kept = std::min(m_lines.size(), lines.size());
    // Longest first: held a, b, c and given b, c, d fails at 3 and matches at 2, so a goes and
    // only d is appended. With no overlap it ends at 0 and every line is replaced.
    for (; kept > 0; --kept) {
        if (std::equal(m_lines.cend() - kept, m_lines.cend(), lines.cbegin()))
            break;
    }
    const int before = count();
    dropFirst(int(m_lines.size() - kept));
    appendAll(lines.mid(kept));
    if (count() != before)
        emit countChanged();
}

void AppActivityModel::appendAll(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // Room first, from the top, so that the log is never longer than its bound.
    dropFirst(int(std::min<qsizetype>(m_lines.size(), m_lines.size() + lines.size() - m_maxLines)));
    const QStringList fresh = lines.mid(std::max<qsizetype>(0, lines.size() - m_maxLines));
    beginInsertRows({}, count(), count() + int(fresh.size()) - 1);
    m_lines.append(fresh);
    endInsertRows();
}

void AppActivityModel::dropFirst(int lines)
{
    // appendAll passes a negative number while there is room to spare: 2 held and 1 new under a
    // bound of 5 gives -2.
    if (lines <= 0)
        return;
    beginRemoveRows({}, 0, lines - 1);
    m_lines.remove(0, lines);
    endRemoveRows();
}

int AppActivityModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant AppActivityModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != kLineRole && role != Qt::DisplayRole)
        return {};
    return m_lines.at(index.row());
}

QHash<int, QByteArray> AppActivityModel::roleNames() const
{
    return {{kLineRole, "line"}, {Qt::DisplayRole, "display"}};
}

} // namespace km::ui
