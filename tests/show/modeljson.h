#pragma once
// JSON text for the show model tests: parsed at once, a broken fixture stops the test run.

#include "show/json.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace km::test {

inline JsonValue modelJson(const QByteArray &text)
{
    QString error;
    JsonValue value = parseJson(text, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bad test JSON (%s): %s\n", qPrintable(error), text.constData());
        std::abort();
    }
    return value;
}

} // namespace km::test
