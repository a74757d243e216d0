#pragma once
// Numbers typed by hand into the screens' fields, read the way the fields have always read them:
// a person types "12b" or "8 m" or nothing at all, and the back end, not the reader, decides
// what it accepts and says why it refused. Pure functions; any thread.

#include <QString>

namespace km::ui {

// A DMX universe or address: the whole number at the start of the text (blanks, a sign,
// digits; whatever follows ignored). No number, or 0, is 1. A number past what an int holds is
// held at that end, where the back end refuses it, rather than wrapped into one it would take
// (4294967297 would arrive as 1).
int readChannelNumber(const QString &text);

// A size in metres: the number at the start of the text (blanks, a sign, digits with at most one
// point, an exponent), whatever follows ignored. No number, or zero, is 0; an exponent too large
// for a double is an infinite size, which the back end takes as no size.
double readMetres(const QString &text);

// A size in metres as the fields show it back: one decimal ("8.0", "12.5"), and nothing for no
// size (0, below 0, or not a finite number).
QString metresText(double metres);

} // namespace km::ui
