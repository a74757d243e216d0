#pragma once
// The demo show that ships beside the program, placed into the shows folder so that a new
// machine has something to open. The checksum of the copy the player placed is remembered in
// the setup file (group "demo", key "placed"), so a demo show the person deleted is not
// brought back and one they changed is not overwritten.
//
// Main thread, once at start-up, before the screens exist.

#include <QByteArray>
#include <QString>

class QSettings;

namespace km::ui {

inline constexpr char kDemoShowFileName[] = "Demo Night at The Anchor.obshow";

// The shipped demo show: beside the program, else in "../Resources/" beside it; when neither
// exists, the first (never empty).
QString findDemoShow();

// SHA-256 of the file's bytes as 64 lower-case hex digits; empty when it cannot be read whole.
QByteArray fileSha256Hex(const QString &path);

// Places, replaces or leaves the demo show in the shows folder; settings may be null (nothing
// is remembered then). Returns one line for the person, or empty when nothing was done.
// A replacement copies to a temporary name in the shows folder first and renames it over the
// old copy, so a failed copy leaves the old demo show where it was.
QString placeDemoShow(const QString &demoPath, const QString &showsFolder, QSettings *settings);

} // namespace km::ui
