#pragma once
// The words the notices screens put beside what the licence book lists: which names are used
// under the LGPL and the sentence that lists them, how many components there are and where
// they were measured, a component's shipped files and how many texts it has to read, what
// FFmpeg's build line shows, where the texts are read from, and a document's title split into
// the name on its button and the note under it. Plain functions without state; any thread.

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace km::ui {

// The "name" of every component map whose "lgpl" is true, in the list's order; neither sorted
// nor de-duplicated.
QStringList lgplNames(const QVariantList &components);

// "These are used under the GNU Lesser General Public Licence: a, b." The caller shows it only
// when there is a name.
QString lgplSentence(const QStringList &names);

// The note over the component cards. A copy that is not a packaged one only counts them: "<n>
// components. Tap one to read its licence."; a packaged one says where they were measured:
// "<n> components, every one of them measured out of <where> on <measuredOn>.", without the
// " on ..." when measuredOn is empty.
QString componentsNote(qint64 count, bool packaged, const QString &where, const QString &measuredOn);

// Under a component whose licence text this copy lacks: where the text ships instead.
QString missingTextSentence(const QString &where);

// The note over the documents: "The same thing written out in full, as it ships in <where>."
QString documentsNote(const QString &where);

// "These texts are read from <folder>" (no full stop: the folder ends the line).
QString folderLine(const QString &folder);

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
