#include "kmtest.h"
#include "testfiles.h"

#include "dmx/nulloutput.h"
#include "engine/cuecompiler.h"
#include "engine/cuetimeline.h"
#include "engine/frames.h"
#include "show/loadshow.h"
#include "show/showindex.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace km::test;

// A screens-mode run on a machine without a display keeps the lamp check and the stage tap in
// the output chain; what reaches the null output must be what a headless run sends.
class TestScreensChain : public QObject {
    Q_OBJECT

private slots:
    void screensRunSendsTheHeadlessFrames();
};

namespace {

const QString kDemoName = QStringLiteral("Demo Night at The Anchor");
QString shippedDemo() { return QFileInfo(playerPath()).path() + QLatin1Char('/') + kDemoName + QStringLiteral(".obshow"); }
QStringList lines(const QByteArray &text) { return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

struct HashLine {
    int universe = 0;
    QString hash;
};

QList<HashLine> hashLines(const QByteArray &out)
{
    static const QRegularExpression pattern(QStringLiteral("^universe (\\d+) frame hash ([0-9a-f]{16}) \\(\\d+ writes\\)$"));
    QList<HashLine> found;
    for (const QString &line : lines(out)) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            found.append({match.captured(1).toInt(), match.captured(2)});
    }
    return found;
}

} // namespace

void TestScreensChain::screensRunSendsTheHeadlessFrames()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QStringList environment {QStringLiteral("XDG_CONFIG_HOME=") + config.path(), QStringLiteral("DISPLAY"),
                                   QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
    const QStringList arguments {shippedDemo(), QStringLiteral("--output"), QStringLiteral("null"),
                                 QStringLiteral("--autoplay"), QStringLiteral("--exit-after"), QStringLiteral("3000")};
    const ProcessResult headless = runPlayer(arguments, environment);
    KM_SKIP_UNLESS_RUN(headless);
    const ProcessResult screens = runPlayer(QStringList {arguments.first(), QStringLiteral("--ui")} + arguments.mid(1),
                                            environment);
    QCOMPARE(headless.exitCode, 0);
    QCOMPARE(screens.exitCode, 0);
    QVERIFY2(lines(screens.err).contains(QStringLiteral("no display (DISPLAY is not set); running without the screens")),
             screens.err.constData());

    // The demo's opening fade is sampled wherever each run's ticks fall, so the lines are held
    // against the compiler's own render once the fade has settled (it holds until the next cue
    // at 8 s): every universe must end on it in both runs, in the same order of lines.
    const km::LoadedShow loaded = km::loadShow(shippedDemo());
    QVERIFY(loaded.ok);
    const km::Show &show = loaded.show;
    const km::Song &song = show.songs.first();
    const std::vector<int> universes = km::showUniverses(show);
    km::FrameSet settled = km::blankFrames(universes);
    km::writeChannels(km::compileCues(km::CueTimeline::build(song), km::lookIndex(show), km::rigForSong(show, song),
                                      km::profileIndex(show), 3000.0, QStringLiteral("linear")),
                      settled);

    const QList<HashLine> headlessLines = hashLines(headless.out);
    const QList<HashLine> screensLines = hashLines(screens.out);
    QVERIFY2(headlessLines.size() >= 2 * int(universes.size()), headless.out.constData());
    QVERIFY2(screensLines.size() >= 2 * int(universes.size()), screens.out.constData());
    const qsizetype common = std::min(headlessLines.size(), screensLines.size());
    for (qsizetype i = 0; i < common; ++i)
        QCOMPARE(screensLines.at(i).universe, headlessLines.at(i).universe);
    for (int u : universes) {
        const QString expected = QStringLiteral("%1").arg(km::NullOutput::frameHash(settled.value(u)), 16, 16, QLatin1Char('0'));
        // The shutdown's dark frame gets a line of its own when a second has passed since the last.
        const QString dark = QStringLiteral("%1").arg(km::NullOutput::frameHash(QByteArray(512, '\0')), 16, 16, QLatin1Char('0'));
        const auto lastOf = [u, &dark](const QList<HashLine> &list) {
            for (auto it = list.crbegin(); it != list.crend(); ++it) {
                if (it->universe == u && it->hash != dark)
                    return it->hash;
            }
            return QString();
        };
        QCOMPARE(lastOf(headlessLines), expected);
        QCOMPARE(lastOf(screensLines), expected);
    }
}

KM_TEST(TestScreensChain, "tst_screenschain")
#include "tst_screenschain.moc"
