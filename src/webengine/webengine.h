#pragma once
// kelmarra-web: the program that renders the stage app's pages for the player. It loads the
// app's index.html from the app folder into an off-screen web view, paints every new picture
// into the frame memory that the player made (platform/webframeheader.h), and talks to the
// player over its command channel (platform/engineframing.h): the player's messages go to the
// page, the page's requests go back as "bus" messages.
//
// The page sees one object, window.kelmarra, with on(fn) for the player's messages, send(obj)
// for its requests and log(level, text).
//
// Threading: everything runs on the main thread of the engine process.

#include "platform/engineframing.h"
#include "platform/framememory.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>

class QLocalSocket;
class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace km::web {

struct EngineOptions {
    QString pipe;
    QString shm;
    int width = 1920;
    int height = 1080;
    double scale = 1.0;
    QString root;
    QString sessionRoot;
    QString appId;
    int apiVersion = 1;
    QString userDataDir;
    bool mute = false;
    int proto = 1;
    bool devTools = false;
};

// A page name as the player takes it: lower-case letters, digits, '_', '-' and '.', starting with
// a letter or digit, at most 64 characters; never a path.
bool isPageName(const QString &name);

// The object the page reaches through the web channel as "engine".
class PageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void message(const QString &json);
    void attached();
    void request(const QString &json);
    void logLine(const QString &level, const QString &text);
public slots:
    void attach() { emit attached(); }
    void send(const QString &json) { emit request(json); }
    void log(const QString &level, const QString &text) { emit logLine(level, text); }
};

class WebEngine : public QObject {
    Q_OBJECT
public:
    explicit WebEngine(const EngineOptions &options, QObject *parent = nullptr);
    ~WebEngine() override;

    // False, with the reason on standard error, when the frame memory or the app cannot be
    // reached; the program then ends.
    bool start();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onChannelData();
    void handlePlayerMessage(const QJsonObject &message);
    void sendToPlayer(const QString &kind, QJsonObject body);
    void sendReady();
    void toPage(const QByteArray &json);
    void onPageRequest(const QString &json);
    void onPageAttached();
    void resize(int width, int height, double scale);
    void paintTick();
    // Asks the page's script for an answer about once a second; stuck: it has not answered
    // for a while.
    void probePage();
    bool pageStuck() const;
    // True when the picture differed from the last one and was published.
    bool publish(const QImage &picture);
    void beat();
    void log(const QString &level, const QString &text);
    void quitNow(int code);

    EngineOptions m_options;
    QStringList m_pages;
    QLocalSocket *m_socket = nullptr;
    EngineFrameReader m_reader;
    FrameMemory m_memory;
    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_view = nullptr;
    QWebEngineView *m_devTools = nullptr;
    QWebChannel *m_channel = nullptr;
    PageBridge *m_bridge = nullptr;
    bool m_pageAttached = false;
    bool m_readySent = false;
    std::deque<QByteArray> m_pageQueue; // the player's messages until the page listens
    QTimer m_paintTimer;
    QTimer m_readyFallback;
    QElapsedTimer m_sinceGrab;
    QElapsedTimer m_sincePublish;
    QElapsedTimer m_logWindow;
    QElapsedTimer m_sinceProbe;
    QElapsedTimer m_pageAnswered;
    int m_probesOut = 0;
    quint64 m_documentSerial = 0;
    bool m_documentLoaded = false;
    int m_logsInWindow = 0;
    bool m_dirty = true;
    int m_grabIntervalMs = 16;
    QImage m_last; // the picture published last, for the dirty rectangle
};

} // namespace km::web
