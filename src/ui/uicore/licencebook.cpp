/*
 * Gathers what the player is made of, under which licences, and where the texts lie on this
 * machine. Building a book runs in a fixed order: find the folders, fill the components, then
 * attach texts and documents, each step reading what the earlier ones left in the book. The
 * components come from the generated table of a download when it can be read, otherwise from the
 * fixed table below. That fixed table also supplies the plain descriptions, the display order and
 * the names of the licence files. Package names are compared without their build prefix throughout
 * the table lookups.
 */
#include "licencebook.h"

#include "show/boundedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace km::ui {

// Taken off before names are compared, so "mingw-w64-ucrt-x86_64-zlib" finds the row "zlib".
const char kPackagePrefix[] = "mingw-w64-ucrt-x86_64-";

// The row order is the order on the screen. The first field must equal the package name in the
// generated table, apart from the prefix, or the package is shown as one without a description.
// The last field lists licence file names parted by "|", looked up later in the licences folder
// and the source tree; empty means the row names none. The row count is fixed by kComponentRows: a
// row too many does not compile, and one too few leaves an empty row at the end.
const ComponentRow componentTable[kComponentRows] = {
    {"kelmarra", "Kelmarra", "Proprietary (Kelmarra), containing Apache-2.0 code from Lumadex",
     "The player itself: the show clock, the cue list, the lights going out on the wire and these screens.", false,
     true, "NOTICE"},
    {"lumadex", "Lumadex", "Apache-2.0",
     "The lighting engine the player grew from, with the fixture library that knows what the lamps are: how a "
     "fixture is addressed, how a scene fades, how DMX leaves the machine. The player's engine is a fork of it, "
     "and its source is published by its own makers.",
     false, true, "LICENSE.lumadex"},
    {"qt6", "Qt 6", "LGPL-3.0-only",
     "The toolkit every screen is drawn with, and the serial port the USB-DMX adapter is spoken to over. This is "
     "the toolkit makers' own open-source build; its source is at https://code.qt.io/cgit/qt/.",
     true, false, "LICENSE.LGPL-3.0.txt|LICENSE.GPL-3.0.txt"},
    {"FFmpeg (built LGPL)", "FFmpeg", "LGPL-2.1-or-later",
     "Reads the video a song puts on the wall and hands the pictures over frame by frame. It is built from the "
     "release with no \"--enable-gpl\" and no GPL library linked in; the configure line shown above is the proof. "
     "Its source is at https://git.ffmpeg.org/ffmpeg.git.",
     true, false, "FFMPEG-LICENSE.md|LICENSE.LGPL-2.1.txt|FFMPEG_CONFIGURATION.txt"},
    {"mpv (built -Dgpl=false)", "mpv", "LGPL-2.1-or-later",
     "The player behind the video wall, which keeps a clip in step with the song and puts it on the screen. It is "
     "built with \"-Dgpl=false\", the library's own switch for an LGPL build, which makes its build system refuse "
     "every GPL-only part. Its source is at https://github.com/mpv-player/mpv.",
     true, false, "MPV-LICENSE.LGPL|MPV-Copyright"},
    {"brotli", "Brotli", "MIT", "Unpacks compressed fonts.", false, false, ""},
    {"bzip2", "bzip2", "BSD-style (bzip2 licence)", "Unpacks compressed font files.", false, false, ""},
    {"expat", "Expat", "MIT", "Reads the XML the font settings are kept in.", false, false, ""},
    {"fontconfig", "Fontconfig", "MIT-style (fontconfig licence)",
     "Finds a font on this machine when a clip asks for one by name.", false, false, ""},
    {"freetype", "FreeType", "FTL (dual licensed FTL or GPL-2.0-or-later; we take FTL)",
     "Turns a font into the letters you can see. Portions of this software are copyright The FreeType Project "
     "(www.freetype.org); all rights reserved.",
     false, false, ""},
    {"fribidi", "FriBidi", "LGPL-2.1-or-later", "Lays out text that runs right to left.", true, false, ""},
    {"gcc-libs", "GCC runtime libraries (libgcc, libstdc++)", "GPL-3.0-or-later WITH GCC-exception-3.1",
     "The compiler's runtime libraries that everything in the player was compiled against. Their runtime library "
     "exception lets a compiled program ship them under any licence at all.",
     false, false, "LICENSE.GPL-3.0.txt"},
    {"gettext-runtime", "GNU gettext runtime (libintl)", "LGPL-2.1-or-later",
     "Looks up messages in another language for the libraries that were written to be translated.", true, false, ""},
    {"glib2", "GLib", "LGPL-2.1-or-later",
     "General housekeeping code that parts of the video path are built on: lists, strings, timers.", true, false, ""},
    {"graphite2", "Graphite2", "LGPL-2.1-or-later", "Shapes the more complicated writing systems.", true, false, ""},
    {"harfbuzz", "HarfBuzz", "MIT", "Works out where each letter of a word goes.", false, false, ""},
    {"lcms2", "Little CMS", "MIT", "Keeps colour honest between a video file and the screen it lands on.", false,
     false, ""},
    {"libass", "libass", "ISC", "Draws the subtitles a clip carries.", false, false, ""},
    {"libdovi", "libdovi", "MIT", "Reads the Dolby Vision information some video files carry.", false, false, ""},
    {"libiconv", "libiconv", "LGPL-2.1-or-later",
     "Converts text between character sets, so a file name from anywhere reads correctly.", true, false, ""},
    {"libjpeg-turbo", "libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib",
     "Reads and writes JPEG pictures: the artwork on a song, a band logo on the wall. The toolkit carries its own "
     "copy, which the tablet build links. Its source is at https://github.com/libjpeg-turbo/libjpeg-turbo.",
     false, false, ""},
    {"libplacebo", "libplacebo", "LGPL-2.1-or-later", "Puts mpv's video on the graphics card and scales it to the wall.",
     true, false, ""},
    {"libpng", "libpng", "PNG Reference Library License v2",
     "Reads PNG pictures: logos, band bugs, still images on the wall.", false, false, ""},
    {"libunibreak", "libunibreak", "Zlib", "Decides where a line of text may break.", false, false, ""},
    {"libva", "libva", "MIT", "Lets the graphics card do the video decoding instead of the processor.", false, false,
     ""},
    {"libwinpthread", "winpthreads", "MIT AND BSD-3-Clause-Clear", "The threading the compiler needs on Windows.",
     false, false, ""},
    {"pcre2", "PCRE2", "BSD-3-Clause", "Pattern matching inside Qt.", false, false, ""},
    {"shaderc", "shaderc", "Apache-2.0", "Compiles the small graphics programs the video path runs on the card.",
     false, false, ""},
    {"spirv-cross", "SPIRV-Cross", "Apache-2.0",
     "Translates those small graphics programs for whichever card is in this machine.", false, false, ""},
    {"zlib", "zlib", "Zlib", "The compression nearly everything here uses somewhere.", false, false, ""},
};

namespace {

// Serves twice: its presence marks a folder as a download's licences folder, and its text is the
// measured table.
const QString kThirdParty = QStringLiteral("THIRD_PARTY.md");

bool hasEntry(const QDir &dir, const QString &name) { return QFileInfo::exists(dir.filePath(name)); }

// The whole text of a regular file, decoded as UTF-8 with "\r\n" read as "\n"; false when it
// cannot be read whole.
bool readWholeText(const QString &path, QString *text)
{
    QByteArray bytes;
    if (!readBoundedFile(path, kLicenceTableMaxBytes, &bytes, nullptr))
        return false;
    // Done on the bytes before decoding, which cannot damage a character: in UTF-8 neither of
    // these two bytes occurs inside a longer sequence.
    bytes.replace("\r\n", "\n");
    *text = QString::fromUtf8(bytes);
    return true;
}

// Captures only the day and time, parted by a blank or a "T", with the seconds optional. Compiled
// once, on first use.
const QRegularExpression &generatedByPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "Generated by .+ on ([0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}(?::[0-9]{2})?)"));
    return pattern;
}

// Reads a line such as "- **zlib** (Zlib): needed by mpv" as package "zlib" and why "needed by
// mpv". The pattern is anchored at both ends, so the caller trims the line first.
const QRegularExpression &reasonPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^- \\*\\*(?<package>[^*]+)\\*\\* \\([^)]*\\): (?<why>.+)$"));
    return pattern;
}

} // namespace

LicenceBook::LicenceBook() { build(QCoreApplication::applicationDirPath()); }

LicenceBook::LicenceBook(const QString &programFolder) { build(programFolder); }

void LicenceBook::build(const QString &programFolder)
{
    // Must come first: the steps below look for files through the folder and sourceTree it sets.
    findLicencesFolder(*this, programFolder);
    QString text;
    // A folder alone is not enough. A source tree can have a licenses folder without the generated
    // table, and an empty table counts as none; both end in the build-tree description.
    if (!folder.isEmpty() && readWholeText(QDir(folder).filePath(kThirdParty), &text) && !text.isEmpty())
        readThirdParty(*this, text);
    else
        describeBuildTree(*this);
    // Needs the finished component list, since texts are attached to each entry in it.
    attachLicenceTexts(*this);
    licenceDocuments(*this);
}

// Looks for a download's folder first and for a source tree only after that, so in a download
// sourceTree stays empty. When neither is found both paths stay as they were.
void findLicencesFolder(LicenceBook &book, const QString &programFolder)
{
    if (programFolder.isEmpty())
        return;
    const QDir base(programFolder);
    // All relative to the program's folder: beside it, one level up, in the Resources folder of a
    // macOS bundle, and two levels up. The first that holds the generated table wins.
    for (const char *candidate : {"licenses", "../licenses", "../Resources/licenses", "../../licenses"}) {
        const QDir dir(base.filePath(QString::fromLatin1(candidate)));
        if (hasEntry(dir, kThirdParty)) {
            book.folder = QDir::cleanPath(dir.absolutePath());
            return;
        }
    }
    QDir dir(QDir::cleanPath(base.absolutePath()));
    // Tries the program's own folder and up to seven above it, which reaches from a nested build
    // folder to the top of the tree.
    for (int level = 0; level < 8; ++level) {
        // Both names are asked for because a NOTICE alone is common in other projects' folders.
        if (hasEntry(dir, QStringLiteral("NOTICE")) && hasEntry(dir, QStringLiteral("LICENSE.lumadex"))) {
            book.sourceTree = dir.absolutePath();
            const QFileInfo licences(dir.filePath(QStringLiteral("licenses")));
            if (licences.isDir())
                book.folder = QDir::cleanPath(licences.absoluteFilePath());
            return;
        }
        // Stops at the file system's root, or where the parent cannot be entered.
        if (dir.isRoot() || !dir.cdUp())
            return;
    }
}

void readThirdParty(LicenceBook &book, const QString &text)
{
    book.packaged = true;
    const QRegularExpressionMatch generated = generatedByPattern().match(text);
    if (generated.hasMatch())
        book.measuredOn = generated.captured(1).trimmed();

    const QStringList lines = text.split(QLatin1Char('\n'));
    // Maps a package name, exactly as the file writes it, to its place in book.components. A place
    // is kept and not a pointer, because appending may move the components in memory.
    QHash<QString, qsizetype> byPackage;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        // Only rows whose first cell opens with a backtick name a file; this passes over the
        // heading and the rule under it.
        if (!line.startsWith(QLatin1String("| `")))
            continue;
        const QStringList pieces = line.split(QLatin1Char('|'));
        // The text before the first bar is piece 0. "| `a.dll` | 1 | 2 | zlib | Zlib |" splits
        // into seven pieces: the file is piece 1, the package 4, the licence 5, and piece 6 is the
        // empty end.
        if (pieces.size() < 7)
            continue;
        const QString file = pieces.at(1).trimmed().remove(QLatin1Char('`'));
        const QString package = pieces.at(4).trimmed();
        const QString licence = pieces.at(5).trimmed();
        if (file.isEmpty() || package.isEmpty())
            continue;
        auto known = byPackage.constFind(package);
        // The first row of a package makes its component; later rows of the same package only add
        // their file to it.
        if (known == byPackage.constEnd()) {
            const int row = componentTableIndex(package);
            LicenceComponent component;
            if (row >= 0) {
                component = componentFromRow(componentTable[row]);
            } else {
                component.id = package;
                component.name = trimPackageName(package);
                component.does = QStringLiteral(
                    "Part of this download. Nobody has written a plain description of this one yet.");
            }
            // The measured licence replaces the table's wording. It is taken from the package's
            // first row alone.
            component.licence = licence;
            // The text can only raise the flag: a row marked LGPL in the fixed table stays so
            // whatever the measured text says.
            if (!component.lgpl)
                component.lgpl = licence.contains(QLatin1String("LGPL"));
            book.components.append(component);
            known = byPackage.insert(package, book.components.size() - 1);
        }
        book.components[*known].files.append(file);
    }

    // A second pass, so a reason finds its package wherever the two stand in the text. It has to
    // run before the sort, while the places in byPackage still hold.
    for (const QString &raw : lines) {
        const QRegularExpressionMatch match = reasonPattern().match(raw.trimmed());
        if (!match.hasMatch())
            continue;
        const auto known = byPackage.constFind(match.captured(QStringLiteral("package")));
        if (known != byPackage.constEnd())
            book.components[*known].reason = match.captured(QStringLiteral("why")).trimmed();
    }

    // Sorting moves the components, so the places kept in byPackage are stale from here on; only
    // its keys are used below.
    std::sort(book.components.begin(), book.components.end(),
              [](const LicenceComponent &a, const LicenceComponent &b) {
                  const int ia = componentTableIndex(a.id);
                  const int ib = componentTableIndex(b.id);
                  if (ia == ib)
                      return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                  // Known packages come first in table order, unknown ones (index -1) after them.
                  // Index 2 goes before -1, and -1 never goes before 2; two unknown ones are
                  // ordered by name.
                  return ia != -1 && (ib == -1 || ia < ib);
              });

    const int lumadex = componentTableIndex(QStringLiteral("lumadex"));
    // When no file row names this package it is added from the fixed table, with no files of its
    // own, so its notice is shown all the same.
    if (!byPackage.contains(QStringLiteral("lumadex")) && lumadex != -1) {
        // Steps past the player's own entry if that leads the list, otherwise stays at 0.
        qsizetype at = 0;
        while (at < book.components.size() && book.components.at(at).id == QLatin1String("kelmarra"))
            ++at;
        book.components.insert(at, componentFromRow(componentTable[lumadex]));
    }

    QString configuration;
    // Without this file the configuration is simply left as it was.
    if (readWholeText(QDir(book.folder).filePath(QStringLiteral("FFMPEG_CONFIGURATION.txt")), &configuration))
        book.ffmpegConfiguration = configuration.trimmed();
}

void describeBuildTree(LicenceBook &book)
{
    // Every row of the fixed table, with no file lists, since nothing was measured. The packaged
    // flag is not set on this path.
    book.components = tableComponents();
    QStringList paragraphs {
        QStringLiteral("This is a Kelmarra build tree, not a download, so nothing below has been measured: the list is "
                       "what Kelmarra is built from, not what this folder contains."),
        QStringLiteral("In a real download the licences folder sits next to the player and carries the full text of "
                       "every licence here, the generated table of every shipped file (THIRD_PARTY.md) and the FFmpeg "
                       "configure line read back out of the shipped libraries (FFMPEG_CONFIGURATION.txt). "
                       "tools/package_windows puts them there and refuses to build a package without them."),
    };
    if (!book.sourceTree.isEmpty()) {
        const QString upstream = book.folder.isEmpty()
            ? QStringLiteral(".")
            : QStringLiteral(", and the upstream texts it carries itself under %1.")
                  .arg(QDir::toNativeSeparators(QDir(book.folder).filePath(QStringLiteral("third_party"))));
        // Both values go in with one call, which fills the places in a single pass; a path that
        // itself contains "%2" is then left alone.
        paragraphs << QStringLiteral("This tree has NOTICE, LICENSE.lumadex and LICENSE_AUDIT.md at %1%2")
                          .arg(QDir::toNativeSeparators(book.sourceTree), upstream);
    } else {
        paragraphs << QStringLiteral("No licences folder was found next to this player and no Kelmarra source tree "
                                     "above it, so none of the texts can be opened from here.");
    }
    book.whereTextsLive = paragraphs.join(QStringLiteral("\n\n"));
}

// Looks in the licences folder before the source tree and gives an empty text when neither has the
// name. The name may hold a subfolder and may be a folder itself, which attachLicenceTexts relies
// on for "third_party/".
QString resolveLicenceFile(const LicenceBook &book, const QString &name)
{
    for (const QString &root : {book.folder, book.sourceTree}) {
        if (root.isEmpty())
            continue;
        const QString path = QDir(root).filePath(name);
        if (QFileInfo::exists(path))
            return QDir::cleanPath(path);
    }
    return {};
}

void attachLicenceTexts(LicenceBook &book)
{
    for (LicenceComponent &component : book.components) {
        // Cleared first, so running this again does not double the texts.
        component.texts.clear();
        const QString trimmedId = trimPackageName(component.id);
        for (const ComponentRow &row : componentTable) {
            if (trimPackageName(QString::fromUtf8(row.id)) != trimmedId)
                continue;
            // Skipping empty parts matters for rows with no files: an empty field would otherwise
            // give one empty name, which resolves to the folder itself.
            const QStringList names = QString::fromUtf8(row.texts).split(QLatin1Char('|'), Qt::SkipEmptyParts);
            for (const QString &name : names) {
                const QString path = resolveLicenceFile(book, name);
                // A text that is not on this machine is left out, so each one listed had a path
                // when the book was built.
                if (!path.isEmpty())
                    component.texts.append({name, path});
            }
            break;
        }
        // Packages outside the fixed table get this step too, so a folder named after the trimmed
        // package is enough to bring their texts in.
        const QString folder = resolveLicenceFile(book, QStringLiteral("third_party/") + trimmedId);
        if (folder.isEmpty())
            continue;
        QStringList files;
        QDirIterator walk(folder, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files << walk.next();
        // The iterator promises no order; sorting keeps the list the same from one start to the
        // next.
        std::sort(files.begin(), files.end());
        const QDir root(folder);
        // Shown under a short name, such as "zlib/doc/COPYING", while the full path is kept for
        // opening it.
        for (const QString &file : files)
            component.texts.append({trimmedId + QLatin1Char('/') + root.relativeFilePath(file), file});
    }
}

// Adds to the list without clearing it, so it is meant to run once for a book.
void licenceDocuments(LicenceBook &book)
{
    static const char *const documents[][2] = {
        {"NOTICE", "NOTICE - every component and its licence, in full"},
        {"THIRD_PARTY.md", "THIRD_PARTY.md - every file in this download, measured"},
        {"LICENSE_AUDIT.md", "LICENSE_AUDIT.md - the whole licence position, written out"},
    };
    for (const auto &document : documents) {
        const QString path = resolveLicenceFile(book, QString::fromLatin1(document[0]));
        if (!path.isEmpty())
            book.documents.append({QString::fromUtf8(document[1]), path});
    }
}

// Works on a copy and leaves a name without the prefix as it is.
QString trimPackageName(const QString &key)
{
    QString name = key;
    return name.remove(QString::fromLatin1(kPackagePrefix), Qt::CaseSensitive);
}

// Gives the first matching row, or -1 for a package the table does not know. The comparison heeds
// upper and lower case.
int componentTableIndex(const QString &key)
{
    const QString wanted = trimPackageName(key);
    for (int i = 0; i < kComponentRows; ++i) {
        if (trimPackageName(QString::fromUtf8(componentTable[i].id)) == wanted)
            return i;
    }
    return -1;
}

// Fills only what the table knows; files, reason and texts are left for the steps that find them.
LicenceComponent componentFromRow(const ComponentRow &row)
{
    LicenceComponent component;
    component.id = QString::fromUtf8(row.id);
    component.name = QString::fromUtf8(row.name);
    component.licence = QString::fromUtf8(row.licence);
    component.does = QString::fromUtf8(row.does);
    component.lgpl = row.lgpl;
    component.ours = row.ours;
    return component;
}

QList<LicenceComponent> tableComponents()
{
    QList<LicenceComponent> components;
    components.reserve(kComponentRows);
    for (const ComponentRow &row : componentTable)
        components.append(componentFromRow(row));
    return components;
}

// Returns something to show in every case: the text, or a sentence saying why there is none, so
// the caller has no error to handle.
QString licenceText(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("There is no file to show here.");
    QFile file(path);
    // Only a regular file: a pipe or a device would hold the screens' thread for good.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QStringLiteral("This text is not in this copy of Kelmarra. It should be at:\n\n%1\n\nEvery licence text "
                              "ships in the licenses folder next to the player. If that folder is missing, the "
                              "download is incomplete: download it again.")
            .arg(QDir::toNativeSeparators(path));
    }
    // Reads at most the limit, so a huge file cannot fill the memory. The limit counts bytes, so a
    // cut may fall inside a character, which then decodes as a replacement mark.
    QString text = QString::fromUtf8(file.read(kLicenceTextMaxBytes));
    // Bytes left after the read mean the limit was reached; a file that fits ends exactly at its
    // size and gets no note.
    if (file.pos() < file.size())
        text += QStringLiteral("\n\n[Cut off here. The whole file is on this machine at %1]")
                    .arg(QDir::toNativeSeparators(path));
    return text;
}

} // namespace km::ui
