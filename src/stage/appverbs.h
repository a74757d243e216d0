#pragma once
// The console's "app" lines: one line in, one of a command for the stage bus, a request to
// print something, or a sentence saying what is wrong with the line. A pure function of the
// line: no bus, no file, no clock. The stage host's console handler acts on the result.

#include "stage/stagecommand.h"

#include <QString>

namespace km {

class StageJson;

struct AppVerbResult {
    bool handled = false;    // the first word is "app", in any letter case
    bool hasCommand = false; // submit `command`
    StageCommand command;    // source "stdin", no id, no device
    QString message;         // a complaint or the usage line
    bool askStatus = false;
    bool askLog = false;
    bool askPages = false;
};

AppVerbResult parseAppVerbs(const QString &line);

// The line from its word n (counting from 0) to the end, trimmed; empty when the line has n
// words or fewer. A JSON object typed inside double quotes comes back without them.
QString restFrom(const QString &line, int n);

// True with *value set when text is a JSON object; else false with the sentence in *message
// (cleared on success). Either pointer may be null.
bool parseJsonArgument(const QString &text, StageJson *value, QString *message);

} // namespace km
