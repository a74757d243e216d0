/*
 * Keeps a web page running off screen and carries its pictures and messages to the player. start()
 * opens the frame memory and the socket first, then builds the page, its channel and its scripts,
 * and last starts the paint timer. Each tick probes the page, grabs the view and hands the picture
 * to publish(), which writes it to shared memory if it changed. Messages from the player pass
 * through onChannelData() to the page, waiting in a queue until the page attaches; the page's own
 * come back through the bridge's signals and sendToPlayer(). The clock m_sincePublish, shared by
 * publishing and beating, decides when a beat is due.
 */
#include "webengine.h"

#include "networkwall.h"
#include "pageconsole.h"

#include "platform/playerversion.h"
#include "platform/webframeheader.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPixmap>
#include <QUrl>
#include <QVariant>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace km::web {

namespace {

constexpr int kPaintIntervalMs = 16;   // how often a new picture is looked for
constexpr int kIdleGrabMs = 250;      // the longest wait between two looks at a still page
constexpr int kBeatMs = 1000;          // the frame count and a "beat" when nothing changes
constexpr std::size_t kPageQueueMax = 256;
constexpr int kLogLinesPerSecond = 20;
constexpr int kProbeMs = 1000;        // how often the page's script is asked for a sign that it runs
constexpr int kPageSilentMs = 3000;   // past this without an answer the page counts as stuck
// At one question a second this is reached after about eight seconds of silence. No more are put
// until an answer comes or a new load sets the count back to 0.
constexpr int kMostProbesOut = 8;     // unanswered questions kept waiting in a stuck page

// Writes to standard error alone, so it works before the socket is connected and cannot call back
// into sendToPlayer().
void engineLog(const char *level, const QString &text)
{
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "kelmarra-web: %s: %s\n", level, line.constData());
    std::fflush(stderr);
}

// Lets the page load files under the app folder and nothing else: no network, no other files.
class RootOnly : public QWebEngineUrlRequestInterceptor {
public:
    explicit RootOnly(const QString &root, QObject *parent) : QWebEngineUrlRequestInterceptor(parent)
    {
        // The closing slash makes the prefix test stop at a folder boundary: with the root
        // "/show/app", a file in "/show/app2" does not match "/show/app/". A root that does not
        // exist has no canonical path, so its cleaned absolute path stands in.
        const QString canonical = QFileInfo(root).canonicalFilePath();
        m_root = (canonical.isEmpty() ? QDir::cleanPath(QDir(root).absolutePath()) : canonical) + QLatin1Char('/');
    }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") || scheme == QLatin1String("about")
            || scheme == QLatin1String("qrc") || scheme == QLatin1String("devtools"))
            return;
        if (scheme == QLatin1String("file")) {
            // The canonical path has symbolic links and ".." resolved, so a link inside the folder
            // that points out of it is judged by its target and blocked. It is empty when the file
            // does not exist.
            const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
            if (!path.isEmpty() && path.startsWith(m_root))
                return;
            // A missing file under the root is let through: the page gets its "not found".
            if (path.isEmpty() && QDir::cleanPath(url.toLocalFile()).startsWith(m_root))
                return;
        }
        info.block(true);
    }

private:
    QString m_root;
};

// The page's console, passed on to the player's log.
class EnginePage : public QWebEnginePage {
public:
    using Sink = std::function<void(const QString &level, const QString &text)>;
    EnginePage(QWebEngineProfile *profile, Sink sink, QObject *parent)
        : QWebEnginePage(profile, parent), m_sink(std::move(sink))
    {
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        // Warnings and errors from the page both become "warn"; the sink is WebEngine::log(),
        // which also limits the rate.
        m_sink(level == InfoMessageLevel ? QStringLiteral("info") : QStringLiteral("warn"),
               pageConsoleLine(message, line, source));
    }

private:
    Sink m_sink;
};

// window.kelmarra exists from the first script of the document; its channel opens once the
// document is ready. Messages sent before that wait in the page.
const char *const kBootstrap = R"JS(
(function () {
  if (window.kelmarra) return;
  var listeners = [], waiting = [], engine = null;
  window.kelmarra = {
    on: function (fn) { if (typeof fn === 'function') listeners.push(fn); },
    send: function (message) {
      var text = JSON.stringify(message);
      if (engine) engine.send(text); else waiting.push(text);
    },
    log: function (level, text) { if (engine) engine.log(String(level), String(text)); },
    _open: function () {
      if (engine || typeof QWebChannel === 'undefined' || !window.qt || !qt.webChannelTransport) return;
      new QWebChannel(qt.webChannelTransport, function (channel) {
        engine = channel.objects.engine;
        engine.message.connect(function (text) {
          var message;
          try { message = JSON.parse(text); } catch (e) { return; }
          listeners.forEach(function (fn) { try { fn(message); } catch (e) { console.error(String(e)); } });
        });
        waiting.forEach(function (text) { engine.send(text); });
        waiting = [];
        engine.attach();
      });
    }
  };
})();
)JS";

// If qwebchannel.js was not loaded, _open() returns without attaching, and the "ready" message is
// then left to the fallback timer.
const char *const kOpenChannel = "window.kelmarra && window.kelmarra._open();";

// Reads the script from Qt's built-in resources. An empty result means it is not there, which
// start() reports as a warning before going on.
QString channelScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// An entry may be a plain string or an object with a "name". A missing file, one over 1 MiB or
// broken JSON gives an empty list, while a bad or repeated name is passed over by itself: "home",
// {"name": "home"} and "../x" together give just "home".
QStringList manifestPages(const QString &root)
{
    QStringList pages;
    QFile file(QDir(root).filePath(QStringLiteral("manifest.json")));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return pages;
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("pages")).toArray();
    for (const QJsonValue &entry : list) {
        const QString name = entry.isString() ? entry.toString() : entry.toObject().value(QLatin1String("name")).toString();
        if (isPageName(name) && !pages.contains(name) && pages.size() < 256)
            pages.append(name);
    }
    return pages;
}

} // namespace

bool isPageName(const QString &name)
{
    auto lowerOrDigit = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    };
    // The empty test must come before at(0), which needs a character to read. The test of the
    // first character also refuses "." and "..", which the loop below would let through.
    if (name.isEmpty() || name.size() > 64 || !lowerOrDigit(name.at(0)))
        return false;
    for (const QChar c : name) {
        if (!lowerOrDigit(c) && c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// Sets the timers up without starting the two that fire: start() starts the painting, and a
// finished load starts the wait for the page's channel.
WebEngine::WebEngine(const EngineOptions &options, QObject *parent) : QObject(parent), m_options(options)
{
    m_paintTimer.setInterval(kPaintIntervalMs);
    connect(&m_paintTimer, &QTimer::timeout, this, &WebEngine::paintTick);
    m_readyFallback.setSingleShot(true);
    m_readyFallback.setInterval(3000);
    connect(&m_readyFallback, &QTimer::timeout, this, [this] {
        // The page may have attached in the meantime. If it did not, the player still gets its
        // "ready" and does not wait on a page that never opens the channel.
        if (!m_readySent) {
            log(QStringLiteral("warn"), QStringLiteral("the page did not open its channel; it hears nothing from the show"));
            sendReady();
        }
    });
    // log() reads this clock on its first call, so it has to run before any line can be logged.
    m_logWindow.start();
}

// The two views are made without a parent and have to be deleted here. The page belongs to the
// profile, and the profile to this object, so both go later, in QObject's own destructor. After a
// failed start() the pointers are null and nothing happens.
WebEngine::~WebEngine()
{
    delete m_devTools;
    delete m_view;
}

bool WebEngine::start()
{
    QString error;
    if (!m_memory.open(m_options.shm, true, &error)) {
        engineLog("error", QStringLiteral("the frame memory %1 could not be opened: %2").arg(m_options.shm, error));
        return false;
    }
    const QString index = QDir(m_options.root).filePath(QStringLiteral("index.html"));
    // Read once per process: a "reload" reports this same list again, even if the manifest has
    // changed since.
    m_pages = manifestPages(m_options.root);

    m_socket = new QLocalSocket(this);
    // Connected before connectToServer(), so that neither early data nor an early close is missed.
    connect(m_socket, &QLocalSocket::readyRead, this, &WebEngine::onChannelData);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        engineLog("info", QStringLiteral("the player closed the channel"));
        quitNow(0);
    });
    m_socket->connectToServer(m_options.pipe);
    // Blocks for up to five seconds. Nothing of the web engine has been built yet, so a failure
    // here leaves little to undo.
    if (!m_socket->waitForConnected(5000)) {
        engineLog("error", QStringLiteral("the player's channel %1 could not be reached: %2").arg(m_options.pipe, m_socket->errorString()));
        return false;
    }
    // Sent before the page exists, so "hello" comes ahead of every log line, request or beat on
    // the channel.
    QJsonObject hello;
    hello.insert(QStringLiteral("proto"), 1);
    hello.insert(QStringLiteral("engine"), QStringLiteral("kelmarra-web"));
    hello.insert(QStringLiteral("engine_version"), QString::fromLatin1(kPlayerVersion));
    sendToPlayer(QStringLiteral("hello"), hello);

    m_profile = new QWebEngineProfile(this); // off the record: nothing of the show stays behind
    m_profile->setUrlRequestInterceptor(new RootOnly(m_options.root, m_profile));
    auto *page = new EnginePage(m_profile, [this](const QString &level, const QString &text) { log(level, text); }, m_profile);
    page->setAudioMuted(m_options.mute);
    page->setBackgroundColor(Qt::black);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    // The window takes no input, so sound or video that waited for a user's gesture would never
    // start.
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

    m_bridge = new PageBridge(this);
    connect(m_bridge, &PageBridge::attached, this, &WebEngine::onPageAttached);
    connect(m_bridge, &PageBridge::request, this, &WebEngine::onPageRequest);
    connect(m_bridge, &PageBridge::logLine, this, &WebEngine::log);
    m_channel = new QWebChannel(this);
    // The name must stay the same as in kBootstrap, which looks the bridge up as
    // channel.objects.engine.
    m_channel->registerObject(QStringLiteral("engine"), m_bridge);
    page->setWebChannel(m_channel);

    const QString channelJs = channelScript();
    if (channelJs.isEmpty())
        engineLog("warn", QStringLiteral("the web channel's script is missing; the page will hear nothing"));
    QWebEngineScript shut;
    shut.setName(QStringLiteral("kelmarra-no-network"));
    shut.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world is the one the page's own scripts run in. In another world the script would
    // change a separate set of globals and the page would keep its constructors.
    shut.setWorldId(QWebEngineScript::MainWorld);
    shut.setRunsOnSubFrames(true);
    shut.setSourceCode(noNetworkScript());
    page->scripts().insert(shut);
    QWebEngineScript first;
    first.setName(QStringLiteral("kelmarra"));
    first.setInjectionPoint(QWebEngineScript::DocumentCreation);
    first.setWorldId(QWebEngineScript::MainWorld);
    // The channel's script goes in front because _open() needs the QWebChannel it defines. This
    // script is not set to run on subframes, so window.kelmarra is there in the main frame alone.
    first.setSourceCode(channelJs + QString::fromLatin1(kBootstrap));
    page->scripts().insert(first);
    QWebEngineScript open;
    open.setName(QStringLiteral("kelmarra-open"));
    open.setInjectionPoint(QWebEngineScript::DocumentReady);
    open.setWorldId(QWebEngineScript::MainWorld);
    open.setSourceCode(QString::fromLatin1(kOpenChannel));
    page->scripts().insert(open);

    m_view = new QWebEngineView;
    m_view->setPage(page);
    m_view->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    m_view->setZoomFactor(m_options.scale > 0 ? m_options.scale : 1.0);
    // Has to follow the creation of the view and come before the move below, which reads the
    // view's width: at 1920 the window goes to x = -1984, its right edge 64 pixels left of the
    // origin.
    resize(m_options.width, m_options.height, m_options.scale);
    m_view->show();
    // Rendered where no screen shows it; Chromium is told not to slow a window it cannot see.
    m_view->move(-m_view->width() - 64, 0);
    // The focus proxy is the inner widget that shows the page. Its paint events reach
    // eventFilter(), which marks the picture as changed; without the filter a change would be
    // found only at the next idle look.
    if (QWidget *canvas = m_view->focusProxy())
        canvas->installEventFilter(this);
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        // A new document: questions put to the old one may never be answered.
        ++m_documentSerial;
        m_documentLoaded = false;
        m_probesOut = 0;
        m_pageAnswered.restart();
    });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_documentLoaded = true;
        // Loading time does not count as silence: the new document gets the full kPageSilentMs
        // from here. This holds for a failed load too, so that probing starts in either case.
        m_pageAnswered.restart();
        if (!ok)
            log(QStringLiteral("warn"), QStringLiteral("the app's index.html did not load"));
        m_dirty = true;
        // A page that attached while it was loading has already caused "ready", and then the
        // fallback is not needed.
        if (!m_readySent)
            m_readyFallback.start();
    });
    if (m_options.devTools) {
        m_devTools = new QWebEngineView;
        page->setDevToolsPage(m_devTools->page());
        m_devTools->setWindowTitle(QStringLiteral("kelmarra-web developer tools"));
        m_devTools->resize(1000, 700);
        m_devTools->show();
    }
    // A missing page is no reason to stop: the load goes ahead and fails, and the fallback timer
    // still brings the player a "ready".
    if (!QFileInfo(index).isFile())
        log(QStringLiteral("warn"), QStringLiteral("the app has no index.html"));
    m_view->load(QUrl::fromLocalFile(index));
    // These clocks must run before the first tick, as elapsed() has no defined value on one that
    // was never started.
    m_sinceGrab.start();
    m_sincePublish.start();
    m_sinceProbe.start();
    m_pageAnswered.start();
    m_paintTimer.start();
    return true;
}

// Takes note of the event and passes it on, so the widget still paints itself.
bool WebEngine::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
        m_dirty = true;
    return QObject::eventFilter(watched, event);
}

void WebEngine::onChannelData()
{
    // One read may bring half a message or several. The reader keeps the bytes of an unfinished
    // one for the next call, and the loop takes out complete ones until it asks for more.
    m_reader.append(m_socket->readAll());
    QByteArray payload;
    std::uint32_t length = 0;
    while (true) {
        const EngineFrameReader::Step step = m_reader.next(&payload, &length);
        if (step == EngineFrameReader::Step::NeedMore)
            return;
        if (step == EngineFrameReader::Step::TooLong) {
            engineLog("error", QStringLiteral("the player sent a %1 byte message; closing").arg(length));
            quitNow(4);
            return;
        }
        // A payload that is not a JSON object is passed over without a word, and the next one is
        // read.
        const QJsonDocument document = QJsonDocument::fromJson(payload);
        if (document.isObject())
            handlePlayerMessage(document.object());
    }
}

void WebEngine::handlePlayerMessage(const QJsonObject &message)
{
    // Three kinds are handled here; any other goes to the page whole, with its "t", so a new kind
    // for the page needs no change in this method.
    const QString kind = message.value(QLatin1String("t")).toString();
    if (kind == QLatin1String("quit")) {
        quitNow(0);
        return;
    }
    if (kind == QLatin1String("resize")) {
        resize(message.value(QLatin1String("width")).toInt(), message.value(QLatin1String("height")).toInt(),
               message.value(QLatin1String("scale")).toDouble(1.0));
        return;
    }
    if (kind == QLatin1String("reload")) {
        // The page starts again and says "ready" again, so the player sends it everything anew.
        m_pageAttached = false;
        // Reset before the reload, so that messages arriving meanwhile collect in the queue for
        // the new document instead of going to the old one, and sendReady() may send once more.
        m_readySent = false;
        m_pageQueue.clear();
        m_view->reload();
        return;
    }
    toPage(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void WebEngine::toPage(const QByteArray &json)
{
    if (m_pageAttached) {
        emit m_bridge->message(QString::fromUtf8(json));
        return;
    }
    // The oldest message makes room: with 256 waiting, the next one pushes out the first.
    if (m_pageQueue.size() >= kPageQueueMax)
        m_pageQueue.pop_front();
    m_pageQueue.push_back(json);
}

void WebEngine::onPageAttached()
{
    // The queue is emptied in the order of arrival and before "ready" goes out, so whatever the
    // player sends in answer to "ready" comes after the older messages.
    m_pageAttached = true;
    while (!m_pageQueue.empty()) {
        emit m_bridge->message(QString::fromUtf8(m_pageQueue.front()));
        m_pageQueue.pop_front();
    }
    sendReady();
}

void WebEngine::sendReady()
{
    // Called both when the page attaches and by the fallback timer, whichever is first. A page
    // that attaches after the fallback causes no second "ready", but gets its messages from then
    // on.
    if (m_readySent)
        return;
    m_readySent = true;
    m_readyFallback.stop();
    QJsonObject body;
    body.insert(QStringLiteral("pages"), QJsonArray::fromStringList(m_pages));
    body.insert(QStringLiteral("api_version"), m_options.apiVersion);
    sendToPlayer(QStringLiteral("ready"), body);
}

void WebEngine::onPageRequest(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject()) {
        log(QStringLiteral("warn"), QStringLiteral("the page sent something that is not a JSON object; dropped"));
        return;
    }
    QJsonObject body;
    // The page's object is put under a key of its own, so its fields cannot pass for the
    // envelope's: {"t":"quit"} from the page leaves as {"message":{"t":"quit"},"t":"bus"}.
    body.insert(QStringLiteral("message"), document.object());
    sendToPlayer(QStringLiteral("bus"), body);
}

// Adds the kind to its own copy of the body, replacing any "t" already there. Without a connection
// the message is dropped, not kept for later.
void WebEngine::sendToPlayer(const QString &kind, QJsonObject body)
{
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    body.insert(QStringLiteral("t"), kind);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (payload.size() > qsizetype(engineframe::maxPayload)) {
        // Uses engineLog() and not log(), since log() sends through this method and would come
        // back here.
        engineLog("warn", QStringLiteral("a %1 message of %2 bytes is too big for the channel; dropped").arg(kind).arg(payload.size()));
        return;
    }
    m_socket->write(engineframe::frame(payload));
    m_socket->flush();
}

void WebEngine::log(const QString &level, const QString &text)
{
    const QString lvl = level == QLatin1String("warn") || level == QLatin1String("error") ? QStringLiteral("warn")
                                                                                         : QStringLiteral("info");
    engineLog(lvl == QLatin1String("warn") ? "warn" : "info", text);
    // The page cannot flood the player's log.
    if (m_logWindow.elapsed() >= 1000) {
        m_logWindow.restart();
        m_logsInWindow = 0;
    }
    // Within one window the 21st line and those after it stay off the channel, though each was
    // already written to standard error above. The window is renewed by the first line that comes
    // a second or more after it began.
    if (++m_logsInWindow > kLogLinesPerSecond)
        return;
    QJsonObject body;
    body.insert(QStringLiteral("level"), lvl);
    body.insert(QStringLiteral("text"), text.left(2000));
    sendToPlayer(QStringLiteral("log"), body);
}

void WebEngine::resize(int width, int height, double scale)
{
    // A refused size changes nothing: memory, view and zoom stay as they were.
    if (!webframe::sizeAllowed(width, height))
        return;
    // The player remade the block under the same name: open it again and read its size.
    if (m_memory.isOpen() && (int(m_memory.header()->width) != width || int(m_memory.header()->height) != height
                              || !webframe::magicMatches(*m_memory.header()))) {
        m_memory.close();
        QString error;
        if (!m_memory.open(m_options.shm, true, &error))
            engineLog("warn", QStringLiteral("the frame memory could not be opened again: %1").arg(error));
    }
    // An empty last picture differs in size from any new one, so the next publish() sends the
    // whole picture instead of comparing it with one from before the change.
    m_last = QImage();
    if (m_view) {
        m_view->setFixedSize(width, height);
        if (scale > 0)
            m_view->setZoomFactor(scale);
    }
    m_dirty = true;
}

void WebEngine::probePage()
{
    // Only a document that has loaded is asked: a question put while the first one is still
    // being fetched would wait in front of it.
    if (!m_view || !m_documentLoaded || m_sinceProbe.elapsed() < kProbeMs || m_probesOut >= kMostProbesOut)
        return;
    m_sinceProbe.restart();
    ++m_probesOut;
    // The answer comes later, perhaps after a new load has set m_probesOut to 0. Without the
    // comparison a late answer from the old document would take the count to -1 and pass for a
    // sign of life from the new one.
    const quint64 document = m_documentSerial;
    // Runs on the page's own thread: a script that never returns holds the answer back.
    m_view->page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                                  [this, document](const QVariant &) {
                                      if (document != m_documentSerial)
                                          return;
                                      --m_probesOut;
                                      m_pageAnswered.restart();
                                  });
}

bool WebEngine::pageStuck() const
{
    // Silence counts only while a question is open. The time runs from the last answer, not from
    // the question: answered at 0 ms, asked again at about 1000 ms and still silent, the page
    // counts as stuck once 3000 ms have passed.
    return m_probesOut > 0 && m_pageAnswered.elapsed() > kPageSilentMs;
}

void WebEngine::paintTick()
{
    if (!m_view)
        return;
    probePage();
    if (pageStuck()) {
        // Nothing is published and the frame count stands, so the player sees a stuck page;
        // the channel's beat still says that the engine itself runs.
        if (m_sincePublish.elapsed() >= kBeatMs) {
            sendToPlayer(QStringLiteral("beat"), QJsonObject());
            m_sincePublish.restart();
        }
        return;
    }
    // A page that changed is looked at again on the next tick; a still one less and less often,
    // down to four times a second, so an idle page costs little.
    if (!m_dirty && m_sinceGrab.elapsed() < m_grabIntervalMs) {
        if (m_sincePublish.elapsed() >= kBeatMs)
            beat();
        return;
    }
    // Cleared before the grab, so that a change reported while the picture is being taken is not
    // lost and leads to another look.
    m_dirty = false;
    m_sinceGrab.restart();
    const QImage picture = m_view->grab().toImage();
    // For a still page the wait doubles from 16 to 32, 64 and 128 ms, and then stops at 250, since
    // 256 is over the limit. One published picture brings it back to 16.
    m_grabIntervalMs = publish(picture) ? kPaintIntervalMs : std::min(m_grabIntervalMs * 2, kIdleGrabMs);
    if (m_sincePublish.elapsed() >= kBeatMs)
        beat();
}

// Finds what changed, fills the buffer that is not in front, then switches the two under an odd
// sequence number. False means that nothing was written, and paintTick() takes it as a still page.
bool WebEngine::publish(const QImage &grabbed)
{
    if (!m_memory.isOpen())
        return false;
    WebFrameHeader &header = *m_memory.header();
    // The block is shared with another process, so its header is checked on each call before any
    // size or offset from it is used.
    if (!webframe::headerValid(header) || !webframe::framesInside(header, m_memory.mappedSize()))
        return false;
    const int width = int(header.width);
    const int height = int(header.height);
    QImage picture = grabbed.convertToFormat(QImage::Format_ARGB32_Premultiplied); // B, G, R, A in memory
    // The grab is in device pixels: on a screen with a ratio of 2, a 1920 by 1080 view gives 3840
    // by 2160, which would not fit the frame.
    if (picture.width() != width || picture.height() != height)
        picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull())
        return false;

    // The changed area against the picture published last; none: nothing to publish.
    int top = height, bottom = -1, left = width, right = -1;
    const bool whole = m_last.size() != picture.size();
    const int rowBytes = width * 4;
    if (!whole) {
        for (int y = 0; y < height; ++y) {
            const auto *a = reinterpret_cast<const quint32 *>(picture.constScanLine(y));
            const auto *b = reinterpret_cast<const quint32 *>(m_last.constScanLine(y));
            if (std::memcmp(a, b, std::size_t(rowBytes)) == 0)
                continue;
            top = std::min(top, y);
            bottom = y;
            int x0 = 0;
            // The row is known to differ, so this stops inside it, and the search from the right
            // stops at x0 at the latest. With differences at pixels 2 and 5 it finds x0 = 2 and x1
            // = 5.
            while (x0 < width && a[x0] == b[x0])
                ++x0;
            int x1 = width - 1;
            while (x1 > x0 && a[x1] == b[x1])
                --x1;
            left = std::min(left, x0);
            right = std::max(right, x1);
        }
        // No row differed. The early return leaves the frame, the sequence and the frame count
        // untouched.
        if (bottom < 0)
            return false;
    }

    // An index above 1 is read as 0, so the back index is 0 or 1 whatever the header holds.
    const std::uint32_t front = header.frontIndex > 1 ? 0 : header.frontIndex;
    const std::uint32_t back = 1 - front;
    unsigned char *frame = m_memory.data() + header.frameOffset[back];
    const int stride = int(header.stride);
    // The whole picture is copied even when little changed, because the back buffer holds an older
    // picture than m_last. Rows go one by one, as the stride may be longer than the pixels of a
    // row.
    for (int y = 0; y < height; ++y)
        std::memcpy(frame + std::size_t(y) * std::size_t(stride), picture.constScanLine(y), std::size_t(rowBytes));

    const std::uint64_t sequence = webframe::loadSequence(header);
    // Odd means that the header is being changed. From 6 it goes to 7 here and to 8 below; if it
    // was left odd at 7, it goes to 9 and then 10, so it is odd during the change in both cases.
    webframe::storeSequence(header, (sequence | 1) == sequence ? sequence + 2 : sequence + 1); // odd
    header.frontIndex = back;
    if (whole) {
        header.dirtyCount = 0;
    } else {
        header.dirtyCount = 1;
        // The edges found above are inclusive, hence the + 1: left 2 and right 5 make a width of
        // 4.
        header.dirty[0] = WebFrameRect {left, top, right - left + 1, bottom - top + 1};
    }
    webframe::storeSequence(header, webframe::loadSequence(header) + 1); // even: complete
    // Raised last and with release order, so a reader that loads the new count with acquire order
    // also sees the finished frame and header.
    __atomic_store_n(&header.frameCount, webframe::loadFrameCount(header) + 1, __ATOMIC_RELEASE);
    m_last = picture;
    m_sincePublish.restart();
    return true;
}

// Leaves the front index and the sequence alone, so the picture on show stays as it is. With the
// memory closed the message still goes out.
void WebEngine::beat()
{
    // Nothing new on the page: the frame count still moves, so the wall and the player know
    // the engine is alive.
    if (m_memory.isOpen() && webframe::headerValid(*m_memory.header()))
        __atomic_store_n(&m_memory.header()->frameCount, webframe::loadFrameCount(*m_memory.header()) + 1,
                         __ATOMIC_RELEASE);
    sendToPlayer(QStringLiteral("beat"), QJsonObject());
    m_sincePublish.restart();
}

// std::_Exit runs no destructors and no exit handlers, so ~WebEngine() is not reached this way,
// and what should still get out is flushed first. The code is 0 for a "quit" or a closed channel
// and 4 for a message over the length limit.
void WebEngine::quitNow(int code)
{
    if (m_socket)
        m_socket->flush();
    std::fflush(stderr);
    // Chromium's own teardown can take long; the player waits for no one.
    std::_Exit(code);
}

} // namespace km::web
