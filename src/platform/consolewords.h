#pragma once
// The one reading of a console line, shared by the player, start-up and the screens, so what
// the screens say about a typed line is what the player did with it.

#include <QString>

namespace km {

// A console line taken apart: the command word lower-cased, and its number when the line is
// exactly two words and the second is a whole 32-bit decimal number (sign and digits only).
struct ConsoleWords {
    QString word;
    bool hasNumber = false;
    int number = 0;
};

ConsoleWords splitConsoleLine(const QString &line);

} // namespace km
