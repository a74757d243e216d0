#pragma once
// The open-source notices behind the screens: every component the player is built from, the
// licence it is used under, what it does, the shipped files that belong to it and the licence
// texts that can be read on this machine. In a download the list is measured from the
// licences folder next to the player ("THIRD_PARTY.md"); in a build tree it is the built-in
// table of components, and the texts are looked for in the source tree above the program.
//
// Main thread (the screens' thread). The book is built once, in its constructor, and never
// changes afterwards; licenceText reads one file per call and keeps nothing.

#include <QList>
#include <QString>
#include <QStringList>

namespace km::ui {

struct LicenceDocument {
    QString title;
    QString path; // absolute and cleaned
};

struct LicenceComponent {
    QString id; // a table row's id, or the package key of a package the table does not know
    QString name;
    QString licence;
    QString does;
    bool lgpl = false;
    bool ours = false;
    QStringList files; // shipped files, in the order of "THIRD_PARTY.md"; empty in a build tree
    QString reason;    // why it ships; empty when not given
    QList<LicenceDocument> texts;
};

// One row of the built-in table of components.
struct ComponentRow {
    const char *id;
    const char *name;
    const char *licence;
    const char *does;
    bool lgpl;
    bool ours;
    const char *texts; // file names separated by "|"; empty for most rows
};

inline constexpr int kComponentRows = 30;
// The built-in table, in display order.
extern const ComponentRow componentTable[kComponentRows];

// The package distribution's prefix of every package key ("<prefix><package>").
extern const char kPackagePrefix[];

// The reader's limit: longer texts are cut here.
inline constexpr qint64 kLicenceTextMaxBytes = 614400;
// The generated table and the configure line are read whole, up to this size; a larger file
// is taken as unreadable.
inline constexpr qint64 kLicenceTableMaxBytes = 16 * 1024 * 1024;

class LicenceBook {
public:
    // Looks for the licences folder from the folder of the running program.
    LicenceBook();
    // The same from another folder, as if the program lay there.
    explicit LicenceBook(const QString &programFolder);

    QString folder;     // the licences folder; empty when none was found
    QString sourceTree; // the source tree above the program; empty when none was looked for or found
    bool packaged = false;
    QString measuredOn;
    QString ffmpegConfiguration;
    QString whereTextsLive; // paragraphs separated by an empty line; empty in a download
    QList<LicenceComponent> components;
    QList<LicenceDocument> documents;

private:
    void build(const QString &programFolder);
};

// The steps of building a book; each works on the book being built.
void findLicencesFolder(LicenceBook &book, const QString &programFolder);
void readThirdParty(LicenceBook &book, const QString &text);
void describeBuildTree(LicenceBook &book);
QString resolveLicenceFile(const LicenceBook &book, const QString &name);
void attachLicenceTexts(LicenceBook &book);
void licenceDocuments(LicenceBook &book);

// The key with every occurrence of the package prefix removed (case-sensitive).
QString trimPackageName(const QString &key);
// The first table row whose id matches the key, both without the prefix; -1 when none does.
int componentTableIndex(const QString &key);
LicenceComponent componentFromRow(const ComponentRow &row);
QList<LicenceComponent> tableComponents();

// The text of a licence file for the screens' reader: at most kLicenceTextMaxBytes, with a
// line saying where the whole file is when it was cut, or a sentence when there is nothing
// to read.
QString licenceText(const QString &path);

} // namespace km::ui
