/*
 * Routes one activity line to standard error or standard output by its level, passing the text
 * through safeText first.
 */
#include "stagelogsink.h"

#include "platform/console.h"

namespace km {

void printStageActivity(const char *prefix, const QString &text, const QString &level)
{
    if (level == QLatin1String("warn"))
        errLine("%s: %s", prefix, safeText(text).constData());
    else
        outLine("%s: %s", prefix, safeText(text).constData());
}

} // namespace km
