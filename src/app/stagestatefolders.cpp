/*
 * Picks the state folder, the option winning over the show's default, and derives the session
 * folder from it.
 */
#include "stagestatefolders.h"

#include "commandline.h"

#include "show/loadshow.h"
#include "stage/stagepersistence.h"

#include <QDir>

namespace km {

StageStateFolders stageStateFolders(const CommandLine &commandLine, const LoadedShow &loaded)
{
    StageStateFolders folders;
    const QString option = commandLine.value(QStringLiteral("stage-state"));
    folders.state = option.isEmpty() ? StagePersistence::defaultFolder(loaded.folder) : option;
    // Joined to an empty path, "session" would become a relative path in the working directory.
    if (!folders.state.isEmpty())
        folders.session = QDir(folders.state).filePath(QStringLiteral("session"));
    return folders;
}

} // namespace km
