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

} // namespace

QString FixtureLibrary::update(const QString &currentSha, std::uint32_t timeoutMs, const QString &address)
{
    if (m_updating)
        return QStringLiteral("The fixture library is being checked already: wait for that check to end.");
    m_updating = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done {m_updating};

    const QUrl url(address);
    const QString host = url.host();
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(kReadBufferBytes);

    // The body is held whole for the parse, so it is read as it comes and never past the cap.
    QByteArray body;
    bool tooLarge = false;
    const auto take = [&] {
        if (tooLarge)
            return;
        body += reply->read(kFixtureLibraryMaxBytes + 1 - body.size());
        if (body.size() > kFixtureLibraryMaxBytes) {
            tooLarge = true;
            body.clear();
            reply->abort();
        }
    };

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(int(std::min<std::uint32_t>(timeoutMs, INT_MAX)));
    if (!reply->isFinished())
        loop.exec();
    timer.stop();

    if (!reply->isFinished()) {
        reply->abort();
        return QStringLiteral("The fixture library could not be checked: %1 did not answer.").arg(host);
    }
    if (!tooLarge && reply->error() == QNetworkReply::NoError)
        take();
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

} // namespace km
