/*
 * Feeds short "kind:tag" specs through a StageOutbox and checks three things: what each push
 * answered, what is left in the queue and how many messages were dropped. message() turns a spec
 * into an outbox message, and queued() turns the queue back into specs through describe(), so
 * input and result compare as plain string lists. The table in push_data() covers merging,
 * capacity and the choice of victim when the queue is full. takeAll() then checks that draining
 * empties the queue but keeps the drop count.
 */
#include "kmtest.h"

#include "stage/stageoutbox.h"

#include <QTest>

using km::StageJson;
using km::StageOutbox;
using km::StageOutboxMessage;

namespace {

// "kind:tag" makes a message; kind "whole" is a whole state and "patch" a state patch, both of
// kind "state". The tag rides in the body so that the queue can be read back.
StageOutboxMessage message(const QString &spec)
{
    // The text before the first colon is the kind and all that follows is the tag: "whole:S1"
    // gives "whole" and "S1".
    const QString kind = spec.section(QLatin1Char(':'), 0, 0);
    const QString tag = spec.section(QLatin1Char(':'), 1);
    StageOutboxMessage out;
    out.body.insert(QStringLiteral("tag"), StageJson(tag));
    if (kind == QLatin1String("whole") || kind == QLatin1String("patch")) {
        out.kind = QStringLiteral("state");
        out.body.insert(QStringLiteral("rev"), StageJson(qint64(7)));
        StageJson document;
        document.insert(QStringLiteral("round"), StageJson(qint64(2)));
        // The body's key is what tells a whole state from a patch. Kind, rev and document are the
        // same in both, so a merge rule that looked at the kind alone would fail the patch rows.
        out.body.insert(kind == QLatin1String("whole") ? QStringLiteral("state") : QStringLiteral("patch"), document);
    } else {
        out.kind = kind;
    }
    return out;
}

// Undoes message(): a "state" whose body has a "state" member reads back as "whole", any other
// "state" as "patch".
QString describe(const StageOutboxMessage &m)
{
    QString kind = m.kind;
    if (kind == QLatin1String("state"))
        kind = m.body.contains(QStringLiteral("state")) ? QStringLiteral("whole") : QStringLiteral("patch");
    return kind + QLatin1Char(':') + m.body.value(QStringLiteral("tag")).toString();
}

// Reads the queue front first without draining it, so position is compared as well as content.
QStringList queued(const StageOutbox &outbox)
{
    QStringList out;
    for (const StageOutboxMessage &m : outbox.queue)
        out << describe(m);
    return out;
}

} // namespace

class TestStageOutbox : public QObject {
    Q_OBJECT

private slots:
    void push_data();
    void push();
    void takeAll();
};

void TestStageOutbox::push_data()
{
    QTest::addColumn<int>("capacity");
    // Each push has one letter in answers, so both columns have the same length.
    QTest::addColumn<QStringList>("pushes");
    QTest::addColumn<QString>("answers"); // per push: "-" appended, "m" merged, "d" dropped
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("dropped");

    QTest::newRow("a page merged where the older one stood")
        << 256 << QStringList{"page:A", "round:R", "page:B"} << "--m" << QStringList{"page:B", "round:R"} << 0;
    QTest::newRow("a whole state replaces the older one where it stood")
        << 256 << QStringList{"whole:S1", "patch:P", "whole:S2"} << "--m" << QStringList{"whole:S2", "patch:P"} << 0;
    QTest::newRow("patches never merge")
        << 256 << QStringList{"patch:P1", "patch:P2"} << "--" << QStringList{"patch:P1", "patch:P2"} << 0;
    QTest::newRow("a whole state does not merge into a patch")
        << 256 << QStringList{"patch:P", "whole:S"} << "--" << QStringList{"patch:P", "whole:S"} << 0;
    QTest::newRow("kinds are case-sensitive")
        << 256 << QStringList{"page:A", "Page:B"} << "--" << QStringList{"page:A", "Page:B"} << 0;
    QTest::newRow("capacity 0 acts as 1")
        << 0 << QStringList{"round:R1", "round:R2"} << "-d" << QStringList{"round:R2"} << 1;
    QTest::newRow("capacity -5 acts as 1")
        << -5 << QStringList{"round:R1", "round:R2"} << "-d" << QStringList{"round:R2"} << 1;
    // When song:S arrives the three places are taken. The search skips page:A, drops round:R1 and
    // appends the song.
    QTest::newRow("full: the first non-page message goes, not the page in front")
        << 3 << QStringList{"page:A", "round:R1", "control:C", "song:S"} << "---d"
        << QStringList{"page:A", "control:C", "song:S"} << 1;
    QTest::newRow("full of one page: the page goes")
        << 1 << QStringList{"page:A", "control:C"} << "-d" << QStringList{"control:C"} << 1;
    QTest::newRow("full: a page with a partner merges without dropping")
        << 2 << QStringList{"page:A", "round:R", "page:B"} << "--m" << QStringList{"page:B", "round:R"} << 0;
    QTest::newRow("full: a whole state with a partner merges without dropping")
        << 2 << QStringList{"round:R", "whole:S1", "whole:S2"} << "--m" << QStringList{"round:R", "whole:S2"} << 0;
    // A patch is no partner for a whole state, so round:R goes from the front and whole:S joins
    // the end.
    QTest::newRow("full: a whole state without a partner drops and appends")
        << 2 << QStringList{"round:R", "patch:P", "whole:S"} << "--d" << QStringList{"patch:P", "whole:S"} << 1;
    QTest::newRow("every drop counted")
        << 2 << QStringList{"round:1", "round:2", "round:3", "round:4"} << "--dd" << QStringList{"round:3", "round:4"} << 2;
}

void TestStageOutbox::push()
{
    QFETCH(int, capacity);
    QFETCH(QStringList, pushes);
    QFETCH(QString, answers);
    QFETCH(QStringList, expected);
    QFETCH(int, dropped);

    StageOutbox outbox(capacity);
    QCOMPARE(outbox.capacity, qMax(1, capacity));
    QString got;
    for (const QString &spec : pushes) {
        const km::StageOutboxPush result = outbox.push(message(spec));
        // Merged and dropped exclude each other, which lets one letter below stand for the whole
        // answer.
        QVERIFY(!(result.merged && result.dropped));
        got += result.merged ? QLatin1Char('m') : result.dropped ? QLatin1Char('d') : QLatin1Char('-');
    }
    QCOMPARE(got, answers);
    QCOMPARE(queued(outbox), expected);
    QCOMPARE(outbox.dropped, dropped);
}

void TestStageOutbox::takeAll()
{
    // With two places, round:R2 pushes out round:R1 and whole:S pushes out round:R2, while page:A
    // stays: two drops, two messages left.
    StageOutbox outbox(2);
    for (const char *spec : {"page:A", "round:R1", "round:R2", "whole:S"})
        outbox.push(message(spec));
    QCOMPARE(outbox.dropped, 2);

    QStringList taken;
    for (const StageOutboxMessage &m : outbox.takeAll())
        taken << describe(m);
    QCOMPARE(taken, (QStringList{"page:A", "whole:S"}));
    QCOMPARE(outbox.size(), 0);
    QCOMPARE(outbox.dropped, 2);
    QVERIFY(outbox.takeAll().isEmpty());

    // The emptied outbox queues again from the front.
    outbox.push(message("round:R3"));
    QCOMPARE(queued(outbox), QStringList{"round:R3"});
}

KM_TEST(TestStageOutbox, "tst_stageoutbox")
#include "tst_stageoutbox.moc"
