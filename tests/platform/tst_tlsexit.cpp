#include "kmtest.h"
#include "testfiles.h"

#include <QTest>

using namespace km::test;

// A process that ends while threads that used OpenSSL are still ending: the probe program
// (tlsexitprobe.cpp) holds its threads' ends back until the exit handlers run, and says when
// anything is freed twice.
class TestTlsExit : public QObject {
    Q_OBJECT

private slots:
    void threadsEndingAsTheProcessEndsFreeNothingTwice();
};

namespace {

ProcessResult runProbe(const QString &mode)
{
    return runCommand({binaryDir() + QStringLiteral("/tests/km_tls_exit_probe"), mode}, {}, 60000);
}

} // namespace

void TestTlsExit::threadsEndingAsTheProcessEndsFreeNothingTwice()
{
    // First make sure this machine's OpenSSL has the fault at all, or the guarded runs would
    // prove nothing. The probe shows it on the first end as a rule; a machine so loaded that
    // the exit handlers lag behind the slowed threads gets a few more tries.
    int triesToFault = 0;
    bool faulted = false;
    while (!faulted && triesToFault < 30) {
        ++triesToFault;
        const ProcessResult run = runProbe(QStringLiteral("unguarded"));
        QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
        if (run.exitCode == 2)
            QSKIP(qPrintable(QStringLiteral("the probe cannot run here: %1").arg(QString::fromUtf8(run.out).trimmed())));
        // A crash shows the fault as well as the probe's own words do.
        faulted = run.crashed || run.exitCode == 3;
        if (run.exitCode == 3)
            QVERIFY2(run.err.contains("freed twice"), run.err.constData());
        else if (!faulted)
            QCOMPARE(run.exitCode, 0);
    }
    if (!faulted)
        QSKIP("this machine's OpenSSL frees nothing twice at exit, even without the skip");

    for (int i = 0; i < 20; ++i) {
        const ProcessResult run = runProbe(QStringLiteral("guarded"));
        QVERIFY2(run.notRun.isEmpty(), qPrintable(run.notRun));
        QVERIFY2(!run.crashed, "the guarded probe died by a signal");
        QVERIFY2(run.exitCode == 0, qPrintable(QStringLiteral("end %1: code %2, %3")
                                                    .arg(i + 1)
                                                    .arg(run.exitCode)
                                                    .arg(QString::fromUtf8(run.err).trimmed())));
        QCOMPARE(run.out.trimmed(), QByteArray("ended"));
    }
}

KM_TEST(TestTlsExit, "tst_tlsexit")
#include "tst_tlsexit.moc"
