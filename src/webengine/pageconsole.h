#pragma once
// How a line from the page's console reads in the player's log. The page's text and its
// script's file name come from the show, so they are taken as they are: a "%1" or "%L1" in
// them is text, never a place for another value.
//
// Pure; safe on any thread.

#include <QString>

namespace km::web {

// "page: <message> (<file name>:<line>)", the file name being the last part of the source
// URL's path (empty for inline scripts).
QString pageConsoleLine(const QString &message, int line, const QString &sourceUrl);

} // namespace km::web
