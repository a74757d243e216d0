/*
 * Checks how the log sink turns a host's activity signal into printed lines: which stream a level
 * selects, how control characters are shown, and on which thread printing happens. Each test
 * captures the streams first, connects the sink to a small host, emits, and then compares the
 * captured lines.
 */
#include "kmtest.h"

#include "app/stagelogsink.h"
#include "capture.h"

#include <QTest>
#include <QThread>

namespace {

// A stand-in for a stage host: the sink only needs the activity signal.
class ActivityHost : public QObject {
    Q_OBJECT
signals:
    void activity(const QString &text, const QString &level);
};

} // namespace

class TestStageLogSink : public QObject {
    Q_OBJECT
private slots:
    void levelPicksTheStream_data();
    void levelPicksTheStream();
    void linesFromAnotherThreadPrintOnTheMainThread();
};

void TestStageLogSink::levelPicksTheStream_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("out");
    // An empty out or err means that this stream must stay silent, not that it prints an empty
    // line.
    QTest::addColumn<QString>("err");

    QTest::newRow("warn to stderr") << "osc refused" << "warn" << "" << "stage input: osc refused";
    QTest::newRow("Warn is not warn") << "x" << "Warn" << "stage input: x" << "";
    QTest::newRow("info to stdout") << "listening" << "info" << "stage input: listening" << "";
    QTest::newRow("empty level to stdout") << "y" << "" << "stage input: y" << "";
    // A peer's text can carry escapes and line breaks: each shows as a mark, on one line.
    QTest::newRow("control characters marked")
        << QString::fromUtf8("/km/\x1b[2Jx\ny\x7f\xc2\x85z") << "warn" << ""
        << QString::fromUtf8("stage input: /km/\xef\xbf\xbd[2Jx\xef\xbf\xbdy\xef\xbf\xbd\xef\xbf\xbdz");
    // These letters take several bytes in UTF-8 yet pass unchanged, while the two-byte U+0085 in
    // the row above becomes one mark: characters are judged, not bytes.
    QTest::newRow("letters kept") << QString::fromUtf8("caf\xc3\xa9 \xe2\x86\x92 ok") << "info"
                                  << QString::fromUtf8("stage input: caf\xc3\xa9 \xe2\x86\x92 ok") << "";
}

void TestStageLogSink::levelPicksTheStream()
{
    QFETCH(QString, text);
    QFETCH(QString, level);
    QFETCH(QString, out);
    QFETCH(QString, err);

    km::test::StreamCapture stdoutCapture(stdout);
    km::test::StreamCapture stderrCapture(stderr);
    ActivityHost host;
    km::connectStageLogSink(&host, "stage input");
    emit host.activity(text, level);
    // No waiting is needed: signal and host share a thread here, so the line is out when emit
    // returns.
    QCOMPARE(stdoutCapture.takeLines(), out.isEmpty() ? QStringList() : QStringList {out});
    QCOMPARE(stderrCapture.takeLines(), err.isEmpty() ? QStringList() : QStringList {err});
}

void TestStageLogSink::linesFromAnotherThreadPrintOnTheMainThread()
{
    km::test::StreamCapture stdoutCapture(stdout);
    ActivityHost host;
    Qt::HANDLE printedOn = nullptr;
    km::connectStageLogSink(&host, "stage remote");
    // With host as context, the lambda runs in the thread host lives in, even when the signal is
    // emitted elsewhere.
    QObject::connect(&host, &ActivityHost::activity, &host, [&printedOn] { printedOn = QThread::currentThreadId(); });

    QThread *worker = QThread::create([&host] { emit host.activity(QStringLiteral("paired"), QStringLiteral("info")); });
    worker->start();
    // Blocks without running the event loop, so the queued line cannot be delivered before the
    // check that nothing is printed yet.
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(stdoutCapture.takeLines().isEmpty()); // not yet: the line waits in the main thread's queue
    // takeLines consumes, and QTRY_ evaluates its expression once more after the wait: gather.
    QStringList printed;
    // QTRY_VERIFY runs the event loop between tries, and that is what delivers the queued line.
    QTRY_VERIFY((printed += stdoutCapture.takeLines(), printed == QStringList {QStringLiteral("stage remote: paired")}));
    QCOMPARE(printedOn, QThread::currentThreadId());
}

KM_TEST(TestStageLogSink, "tst_stagelogsink")
#include "tst_stagelogsink.moc"
