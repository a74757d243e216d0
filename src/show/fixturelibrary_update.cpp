// Fetching a newer catalogue from the download service.

#include "fixturelibrary.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>

namespace km {

namespace {

// What the reply buffers between two reads; the body itself is capped below.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

QString outcome(const QString &currentSha, const QString &host, const QByteArray &body, bool tooLarge,
                const QNetworkReply *reply);

} // namespace

// One running check. The network objects hang off `manager`, which is deleted later when the
// check ends from inside one of its own signals, and at once when the check is cancelled.
struct FixtureLibrary::Fetch {
    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    QTimer *timer = nullptr;
    QByteArray body;
    bool tooLarge = false;
    QString host;
    QString currentSha;
    std::function<void(const QString &)> done;

    ~Fetch() { delete manager; }
};

FixtureLibrary::FixtureLibrary() = default;

FixtureLibrary::~FixtureLibrary() = default;

void FixtureLibrary::cancelUpdate()
{
    m_fetch.reset();
}

bool FixtureLibrary::startUpdate(const QString &currentSha, std::uint32_t timeoutMs,
                                 std::function<void(const QString &words)> done, QString *refusal,
                                 const QString &address)
{
    if (m_fetch) {
        if (refusal)
            *refusal = QStringLiteral("The fixture library is being checked already: wait for that check to end.");
        return false;
    }
    auto fetch = std::make_unique<Fetch>();
    const QUrl url(address);
    fetch->host = url.host();
    fetch->currentSha = currentSha;
    fetch->done = std::move(done);
    fetch->manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    fetch->reply = fetch->manager->get(request);
    fetch->reply->setReadBufferSize(kReadBufferBytes);
    fetch->timer = new QTimer(fetch->manager);
    fetch->timer->setSingleShot(true);
    Fetch *f = fetch.get();
    m_fetch = std::move(fetch);

    // The body is held whole for the parse, so it is read as it comes and never past the cap.
    const auto take = [f] {
        if (f->tooLarge)
            return;
        f->body += f->reply->read(kFixtureLibraryMaxBytes + 1 - f->body.size());
        if (f->body.size() > kFixtureLibraryMaxBytes) {
            f->tooLarge = true;
            f->body.clear();
            f->reply->abort();
        }
    };
    // Ends the check: the network objects go once their signal has returned, the library is free
    // for the next check, and only then is the caller told (it may start another one).
    const auto finish = [this, f](const QString &words) {
        f->timer->stop();
        QObject::disconnect(f->reply, nullptr, f->manager, nullptr);
        f->manager->deleteLater();
        f->manager = nullptr;
        const std::function<void(const QString &)> done = std::move(f->done);
        m_fetch.reset();
        if (done)
            done(words);
    };
    QObject::connect(f->reply, &QNetworkReply::readyRead, f->manager, take);
    QObject::connect(f->reply, &QNetworkReply::finished, f->manager, [this, f, take, finish] {
        if (!f->tooLarge && f->reply->error() == QNetworkReply::NoError)
            take();
        finish(outcome(f->currentSha, f->host, f->body, f->tooLarge, f->reply));
    });
    QObject::connect(f->timer, &QTimer::timeout, f->manager, [f, finish] {
        QObject::disconnect(f->reply, nullptr, f->manager, nullptr);
        f->reply->abort();
        finish(QStringLiteral("The fixture library could not be checked: %1 did not answer.").arg(f->host));
    });
    f->timer->start(int(std::min<std::uint32_t>(timeoutMs, INT_MAX)));
    return true;
}

QString FixtureLibrary::update(const QString &currentSha, std::uint32_t timeoutMs, const QString &address)
{
    QString words;
    bool ended = false;
    QEventLoop loop;
    const auto done = [&](const QString &outcome) {
        words = outcome;
        ended = true;
        loop.quit();
    };
    if (!startUpdate(currentSha, timeoutMs, done, &words, address))
        return words;
    if (!ended)
        loop.exec();
    return words;
}

namespace {

// The sentence for a check that has ended, storing a newer catalogue on the way.
QString outcome(const QString &currentSha, const QString &host, const QByteArray &body, bool tooLarge,
                const QNetworkReply *reply)
{
    if (tooLarge)
        return QStringLiteral("The fixture library on %1 could not be read: it holds more than %2 bytes.")
            .arg(host, QString::number(kFixtureLibraryMaxBytes));
    if (reply->error() != QNetworkReply::NoError)
        return QStringLiteral("The fixture library could not be checked: %1.").arg(reply->errorString());

    QHash<QString, FixtureProfile> profiles;
    QString sha;
    QString error;
    if (!parseFixtureLibrary(body, &profiles, &sha, &error))
        return QStringLiteral("The fixture library on %1 could not be read: %2.").arg(host, error);
    const QString lights = QString::number(profiles.size());
    if (!sha.isEmpty() && sha == currentSha)
        return QStringLiteral("The fixture library is up to date (%1 lights).").arg(lights);

    const QString path = fixtureLibraryPath();
    if (path.isEmpty())
        return QStringLiteral("This machine has nowhere to keep a newer fixture library.");
    QSaveFile file(path);
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(body) == body.size() && file.commit();
    if (!written)
        return QStringLiteral("The newer fixture library could not be written to '%1'.").arg(path);
    return QStringLiteral("A newer fixture library arrived: %1 lights. It is used from the next start.").arg(lights);
}

} // namespace

} // namespace km
