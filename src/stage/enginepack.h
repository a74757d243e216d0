#pragma once
// The web engine pack: the folder beside the player (or named by --engine-dir, or in the
// per-user data folder) that holds the stage app's web engine program and "pack.json", the
// manifest that names every file of the pack with its SHA-256. Before the engine is started
// the pack is checked: that it is this player's engine, speaks this player's protocol, is
// built for this platform, and that every listed file is there, inside the folder and byte for
// byte the one that was shipped. Every refusal is one sentence; nothing else fails.
//
// Plain functions without state; safe on any thread. Every listed file is read in full, so a
// search takes as long as hashing the pack.

#include <QString>
#include <QStringList>

namespace km {

struct EnginePackSearch;

struct EnginePack {
    bool found = false; // "pack.json" exists in the folder and could be opened
    bool valid = false; // every check passed: the engine may be started
    QString folder;     // absolute and cleaned
    QString pack;
    QString version;
    int proto = 0;
    QString engine;
    QString engineVersion;
    QString platform;
    QString built;
    QString executable; // absolute path of the engine program in the pack
    QStringList licences; // absolute paths of the licence files that exist, in manifest order
    QString error;      // why the pack was refused; empty when valid or when there is no manifest

    // Reads and checks one folder.
    static EnginePack read(const QString &folder);
    // Tries the engine-dir folder itself, then "engine" in the program folder, then "engine"
    // in the data folder (each only when given), and takes the first pack that passes.
    static EnginePackSearch find(const QString &engineDir, const QString &programFolder,
                                 const QString &dataFolder);
};

struct EnginePackSearch {
    EnginePack pack;      // the first valid pack, or an empty record
    QStringList tried;    // every distinct candidate, in order, up to the one that passed
    QStringList problems; // "<folder>: <why>" for each candidate with a manifest that was refused
};

// The helper's detail for its "absent" phase when no usable pack was found. The screens tell
// it from the helper's other reasons for starting no engine, which all mean a pack is there.
QString engineNotInstalledDetail();

// The absolute path of path inside folder, or empty when the path is refused: empty, with ".."
// anywhere, starting with "/" or "\", with ":" anywhere, or leading outside the folder.
QString resolveInside(const QString &folder, const QString &path);

} // namespace km
