#pragma once
// The fixture library: a catalogue of light models in one JSON file ("fixtures_catalog.json",
// format "ostrabell.fixture_catalog"). Two copies may exist, the one shipped beside the program
// and the one a download left in the per-user configuration folder; a load reads both, keeps
// one and stays loaded for the rest of the run. The screens search it, ask it for stand-in
// models and fetch a newer catalogue, which is used from the next start.
//
// Threading: main thread only; no lock. `startUpdate` returns at once and reports through its
// callback from the main thread's event loop; one check runs at a time, a second is refused while
// it runs. Destroying the library (or `cancelUpdate`) aborts a running check without a report.

#include "fixtureprofile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace km {

// The most bytes a catalogue may hold, on the disk or in a download.
inline constexpr qint64 kFixtureLibraryMaxBytes = 64 * 1024 * 1024;

// Where `update` fetches the catalogue.
inline constexpr char16_t kFixtureLibraryDownloadAddress[] =
    u"https://catalogue.ostrabell.net/download/fixtures_catalog.json";

// One row of the catalogue, as lists show it.
struct CatalogEntry {
    QString profileId;
    QString name;
    QString manufacturer;
    std::int32_t channels = 0;
    bool panTilt = false;   // has both a "pan" and a "tilt" channel
    std::int32_t heads = 1; // 1 for a profile without heads
    bool colour = false;    // the profile has a colour model
};

// Catalogue order: manufacturer, then name, both case-insensitive.
bool catalogEntryLess(const CatalogEntry &a, const CatalogEntry &b);

CatalogEntry catalogEntryOf(const FixtureProfile &profile);

// "Acme Par - 16 channels", "Par - 1 channel".
QString channelCountText(const CatalogEntry &entry);

// The per-user copy: the configuration folder joined with "fixtures_catalog.json"; empty when
// the platform names no such folder.
QString fixtureLibraryPath();

// The shipped copy: beside the program when it is there, else in "../Resources/" beside the
// program when that is there, else the (missing) path beside the program.
QString shippedFixtureLibraryPath();

// The whole regular file at path, at most kFixtureLibraryMaxBytes. False when the path is
// empty, the file does not open, is not a regular file, is too large or is empty.
bool readLibraryFile(const QString &path, QByteArray *bytes);

// Fills *profiles (emptied first) with the usable profiles of a catalogue, the last one of an
// id winning. True when at least one profile was taken; otherwise *error says why.
bool parseFixtureLibrary(const QByteArray &bytes, QHash<QString, FixtureProfile> *profiles,
                         QString *contentSha = nullptr, QString *error = nullptr);

class FixtureLibrary {
public:
    FixtureLibrary();
    ~FixtureLibrary();
    FixtureLibrary(const FixtureLibrary &) = delete;
    FixtureLibrary &operator=(const FixtureLibrary &) = delete;

    // Loads the copy at path (the shipped one when path is empty) or the per-user copy, the
    // newer of the two by content sha. True at once when loaded already, whatever the path; a
    // failure changes nothing, so a later call tries again.
    bool load(const QString &path, QString *error = nullptr);

    bool isLoaded() const { return m_loaded; }
    QString sourcePath() const { return m_sourcePath; }
    QString contentSha() const { return m_contentSha; }
    qsizetype profileCount() const { return m_profiles.size(); }

    // The model of that id, or null (always null before a load). Valid while the library lives.
    const FixtureProfile *profile(const QString &profileId) const;
    const QHash<QString, FixtureProfile> &profiles() const { return m_profiles; }
    // Every model, in catalogue order.
    const QList<CatalogEntry> &entries() const { return m_entries; }

    // At most limit entries holding every word of the query, best first; an empty query lists
    // every "generic." model and then others up to the limit.
    QList<CatalogEntry> search(const QString &query, std::int32_t limit) const;

    // At most count models that could stand in for profile, best first; never profile itself.
    QList<CatalogEntry> alternativesFor(const FixtureProfile &profile, std::int32_t count) const;

    // Starts fetching the catalogue and returns at once. When its content sha differs from
    // currentSha it is stored as the per-user copy for the next start; this library stays as it
    // is. The outcome, one sentence for people, goes to done exactly once, from the event loop,
    // never from inside this call. False, with *refusal set and done never called, while another
    // check runs. address is the download address (tests point it at a local server).
    bool startUpdate(const QString &currentSha, std::uint32_t timeoutMs,
                     std::function<void(const QString &words)> done, QString *refusal,
                     const QString &address = QString::fromUtf16(kFixtureLibraryDownloadAddress));
    bool isUpdating() const { return m_fetch != nullptr; }
    // Aborts a running check; its done is not called.
    void cancelUpdate();

    // startUpdate waited for in a local event loop, for callers with no loop of their own (tools
    // and tests). The screens never use it: the loop would run their events re-entrantly.
    QString update(const QString &currentSha, std::uint32_t timeoutMs,
                   const QString &address = QString::fromUtf16(kFixtureLibraryDownloadAddress));

private:
    bool m_loaded = false;
    QString m_sourcePath;
    QString m_contentSha;
    QHash<QString, FixtureProfile> m_profiles;
    QList<CatalogEntry> m_entries;
    // Per entry: the case-folded manufacturer, a space and the case-folded name, made once at load
    // so a search folds only its query.
    QList<QString> m_haystacks;
    QList<qsizetype> m_makerLengths;
    struct Fetch;
    std::unique_ptr<Fetch> m_fetch; // the running check, if any
};

} // namespace km
