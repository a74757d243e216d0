#pragma once
// The show check: what is wrong in a parsed show, against itself and against its folder,
// as warning texts in a fixed order. A show with warnings still opens and plays.

#include <QString>
#include <QStringList>

namespace km {

struct Show;

// An empty show folder switches off every test that looks at the disk.
QStringList checkShow(const Show &show, const QString &showFolder);

// Relative, no drive letter, and no ".." segment with either kind of slash.
bool isInsideBundlePath(const QString &path);

// Both paths canonical (links resolved): path lies below root. An empty path is never inside
// anything.
bool isCanonicalInside(const QString &path, const QString &root);

void appendWarning(QStringList &warnings, QString &&text);

} // namespace km
