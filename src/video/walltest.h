#pragma once
// The wall test: before a show, check that the video wall works on this machine. It writes a
// short Motion JPEG film (colour bars, a moving block, a frame counter), plays it on a wall of
// its own as the picture between songs for six seconds or until someone taps the picture, and
// reports in words how many frames reached the wall, what each cost, and PASS or FAIL.
//
// Threading: main thread only (the film writer blocks it while it encodes); the wall draws on
// its compositor's render thread as always.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace km {

class VideoLayer;

struct WallTestPlace {
    QString folder;   // where the film is written (in a private folder of its own); empty: nowhere
    QString where;    // "in a window on this screen", "fullscreen on …"
    int screen = -1;  // -1: the last screen
    bool windowed = false;
};

struct WallTestFilm {
    QString suffix;      // "mjpeg"
    QString description; // "Motion JPEG"
    std::function<bool(const QString &path, int seconds, QString *error)> writer;
};

// Writes seconds (at least 1) x 25 frames of 640 x 360 as JPEG pictures one after another.
bool writeWallTestFilm(const QString &path, int seconds, QString *error);

class WallTest : public QObject {
public:
    using Log = std::function<void(const QString &)>;
    using Done = std::function<void()>;

    explicit WallTest(QObject *parent = nullptr);
    ~WallTest() override;

    // True when the wall came up and the run is under way; every step is a line to log.
    bool start(const WallTestPlace &place, const WallTestFilm &film, Log log, Done done);
    void stop();
    void finish();
    bool isRunning() const { return m_layer != nullptr; }
    // Removes the test film and its folder, for a run that ends without deleting the test (its
    // wall may still be playing the film).
    void removeFilm();

    // One line per screen: "name  W x H".
    static QStringList screensText();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void say(const QString &line) const;

    std::unique_ptr<VideoLayer> m_layer;
    QTimer m_timer;
    QElapsedTimer m_run;
    std::unique_ptr<QTemporaryDir> m_filmFolder;
    QString m_filmPath;
    QString m_filmDescription;
    bool m_stoppedEarly = false;
    Log m_log;
    Done m_done;
};

} // namespace km
