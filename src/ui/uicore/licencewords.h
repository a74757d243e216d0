#pragma once
// The words the notices screens put beside what the licence book lists: which names are used
// under the LGPL, a component's shipped files and how many texts it has to read, what FFmpeg's
// build line shows, and a document's title split into the name on its button and the note
// under it. Plain functions without state; any thread.

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace km::ui {

// The "name" of every component map whose "lgpl" is true, in the list's order; neither sorted
// nor de-duplicated.
QStringList lgplNames(const QVariantList &components);

// "1 file in <where>: a.dll", or "<count> files in <where>: a.dll, b.dll". count is the
// component's file count, which the caller shows the line for only when above 0.
QString filesLine(qint64 count, const QStringList &files, const QString &where);

// "Tap to read the licence." for one text, "Tap to read the <n> licence texts." for more.
QString hintLine(qint64 texts);

// The sentence over FFmpeg's build line: "FFmpeg in <where> was built with this line." and why
// that line makes it LGPL.
QString ffmpegLineSentence(const QString &where);

// A document's title is "name - what it is": the button shows the name and, as its note,
// everything after the first separator. Without a separator the whole title is the name and
// the note is empty.
QString documentLabel(const QString &title);
QString documentNote(const QString &title);

} // namespace km::ui
