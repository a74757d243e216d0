/*
 * Checks that slots called by name exist with the arguments the callers pass. One table of class
 * and signature feeds two checks: a data-driven test looks up each row in the class's meta-object,
 * and a scan of the source tree looks for quoted names the table lacks. So a new call by name
 * needs a new row, and the row then proves the slot is there. A separate test covers what
 * invokeByName does on a missing slot, wrong arguments, a null target and a good call.
 */
#include "kmtest.h"

#include "capture.h"
#include "testfiles.h"
#include "platform/invokebyname.h"
#include "stage/stagebus.h"
#include "stage/stagehelper.h"

#include <QAbstractSocket>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTest>

// Every slot the program calls by name across threads, with the arguments it passes. A slot
// renamed or given other arguments fails here instead of dropping presses on the night.
class TestCallsByName : public QObject {
    Q_OBJECT

private slots:
    void everyNameCalledIsThere_data();
    void everyNameCalledIsThere();
    void aMissingSlotIsSaidOnceAndRefused();
    void everyCallByNameInTheTreeIsInTheTable();
};

namespace {

// One row: the class's meta-object and the slot as name(types). The lookup normalises the text, so
// spacing is free, but the types must be those the slot is declared with.
struct Call {
    const QMetaObject *target;
    const char *signature;
};

const QList<Call> &calls()
{
    // Built on the first call and kept for the whole run, so a row number handed out by the data
    // function still points at the same entry when the test reads it.
    static const QList<Call> list = {
        {&km::StageBus::staticMetaObject, "submit(km::StageCommand)"},
        {&km::StageBus::staticMetaObject, "noteAppCue(int)"},
        {&km::StageBus::staticMetaObject, "noteAfter(int)"},
        {&km::StageBus::staticMetaObject, "noteSongPhase(int,int,double)"},
        {&km::StageBus::staticMetaObject, "noteStageTrigger(int)"},
        {&km::StageBus::staticMetaObject, "noteWallSlots(int,int,int)"},
        {&km::StageBus::staticMetaObject, "resendStateToHelper()"},
        {&km::StageBus::staticMetaObject, "noteRemote(bool,int,int,int,QStringList)"},
        {&km::StageBus::staticMetaObject, "noteRelay(bool,QString,int)"},
        {&km::StageBus::staticMetaObject, "noteVote(km::StageJson)"},
        {&km::StageBus::staticMetaObject, "noteTally(QString,km::StageJson)"},
        {&km::StageBus::staticMetaObject, "requestSnapshot(qulonglong)"},
        {&km::StageBus::staticMetaObject, "requestHealth(qulonglong)"},
        {&km::StageBus::staticMetaObject, "printStatus()"},
        {&km::StageBus::staticMetaObject, "printLog()"},
        {&km::StageBus::staticMetaObject, "printPages()"},
        {&km::StageHelper::staticMetaObject, "begin(km::StageHelperSetup)"},
        {&km::StageHelper::staticMetaObject, "shutdownNow()"},
        {&QAbstractSocket::staticMetaObject, "readyRead()"},
    };
    return list;
}

} // namespace

void TestCallsByName::everyNameCalledIsThere_data()
{
    // Just the row number passes through the test data, which spares Call a metatype declaration.
    // The signature serves as the row's name, so a failure shows which slot it was.
    QTest::addColumn<int>("row");
    for (int i = 0; i < calls().size(); ++i)
        QTest::newRow(calls().at(i).signature) << i;
}

void TestCallsByName::everyNameCalledIsThere()
{
    QFETCH(int, row);
    const Call &call = calls().at(row);
    // The meta-object stores signatures in normal form and compares them as text, so the row has
    // to be brought to that form first. indexOfMethod gives -1 when name or argument types differ.
    const QByteArray normal = QMetaObject::normalizedSignature(call.signature);
    QVERIFY2(call.target->indexOfMethod(normal.constData()) >= 0,
             qPrintable(QStringLiteral("%1 has no %2").arg(QLatin1String(call.target->className()),
                                                           QLatin1String(normal))));
}

void TestCallsByName::aMissingSlotIsSaidOnceAndRefused()
{
    // Has to stand before the first refused call, or its line would go to the real stderr and be
    // missing from the comparison.
    km::test::StreamCapture err(stderr);
    QObject target;
    QVERIFY(!km::invokeByName(&target, "noSuchSlot", Qt::QueuedConnection, Q_ARG(int, 1)));
    QVERIFY(!km::invokeByName(&target, "noSuchSlot", Qt::QueuedConnection, Q_ARG(int, 2)));
    QVERIFY(!km::invokeByName(&target, "deleteLater", Qt::QueuedConnection, Q_ARG(int, 3))); // wrong arguments
    QVERIFY(!km::invokeByName(nullptr, "deleteLater", Qt::QueuedConnection));
    // Four refusals leave two lines: the second noSuchSlot call differs just in its argument value
    // and stays silent, and the null target is refused without a word. deleteLater does exist, but
    // takes no int, so it gets a line of its own.
    QCOMPARE(err.takeLines(),
             QStringList({QStringLiteral("internal error: QObject has no method noSuchSlot for these arguments; "
                                         "calls to it are dropped"),
                          QStringLiteral("internal error: QObject has no method deleteLater for these arguments; "
                                         "calls to it are dropped")}));
    // A slot that is there is called.
    QObject *doomed = new QObject;
    // The call is queued, so the object is still alive when invokeByName returns. QTRY_VERIFY runs
    // the event loop until the deletion has happened, and QPointer turns null at that moment.
    QPointer<QObject> watch(doomed);
    QVERIFY(km::invokeByName(doomed, "deleteLater", Qt::QueuedConnection));
    QTRY_VERIFY(watch.isNull());
}

// The table above must keep up with the tree: every name called through the helper is in it.
void TestCallsByName::everyCallByNameInTheTreeIsInTheTable()
{
    // Names without their arguments: "noteVote(km::StageJson)" goes in as "noteVote". The scan
    // sees just the quoted name; the arguments are the other test's business.
    QSet<QByteArray> known;
    for (const Call &call : calls())
        known.insert(QByteArray(call.signature).left(QByteArray(call.signature).indexOf('(')));
    // Matches a first argument without a comma, then one space and a quoted name, so
    // invokeByName(bus, "printLog" yields printLog. Calls that pass a lambda or a method pointer
    // have no quoted name and are passed over.
    const QRegularExpression byName(QStringLiteral("(?:invokeByName|QMetaObject::invokeMethod)\\([^,]+, \"(\\w+)\""));
    const QString top = km::test::sourceDir() + QStringLiteral("/src");
    QDirIterator it(top, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    // Gathered over the whole tree and checked at the end, so one run names every absent entry
    // with its file, relative to src.
    QStringList missing;
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/dmx/plugins/")))
            continue; // the adapter drivers call their own slots by name on their own threads
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = byName.globalMatch(text);
        while (matches.hasNext()) {
            const QString name = matches.next().captured(1);
            if (!known.contains(name.toLatin1()))
                missing << QStringLiteral("%1: %2").arg(path.mid(top.size() + 1), name);
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
}

KM_TEST(TestCallsByName, "tst_callsbyname")
#include "tst_callsbyname.moc"
