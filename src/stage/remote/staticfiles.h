#pragma once
// Maps a decoded request path to a file of the remote web app under its root folder: only
// plain segments, only the endings that are served, only regular files, and (for a folder on
// disk) only files whose canonical path stays under the root's, so a link cannot lead out.
//
// Threading: no state; safe on any thread.

class QString;

namespace km {

// The file's path, or an empty text when the request must not be served. "/" means
// "index.html". A root beginning with ":" names the compiled-in resources.
QString resolveStaticFile(const QString &root, const QString &path);

} // namespace km
