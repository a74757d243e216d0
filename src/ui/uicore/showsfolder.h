#pragma once
// The shows folder, where the Shows screen keeps its shows, and what counts as a show: an
// ".obshow" file, or a folder with "bundle.json" directly in it.

#include <QString>

namespace km::ui {

// "Shows" in the per-user configuration folder, or an existing "Shows" in the per-user data
// folder; made when missing. Empty where the platform names no configuration folder.
QString defaultShowsFolder();

// A path whose trimmed text ends in ".obshow" (any case) naming an existing regular file.
bool isShowFile(const QString &path);
// A show file, or an existing folder holding a regular file "bundle.json"; a path of blanks
// is neither.
bool isShowPath(const QString &path);

} // namespace km::ui
