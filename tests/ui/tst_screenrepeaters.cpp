#include "kmtest.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

// No Repeater of the screens sits straight in a layout. Qt 6.4's layouts keep a child that was
// taken away in their arrangement until their next polish, so a list that changes and then a
// resize before that polish (a window sized while its frame is late) lays out the freed
// delegate and ends the process; the screens put such lists in a positioner instead (see
// qml/CellGrid.qml). Which parent a Repeater has is read off the files: the element it is
// written in, followed through the module's own components to the Qt type at their root.
class TestScreenRepeaters : public QObject {
    Q_OBJECT
private slots:
    void reader_data();
    void reader();
    void moduleFiles();
};

namespace {

const QStringList kLayouts = {QStringLiteral("ColumnLayout"), QStringLiteral("RowLayout"),
                              QStringLiteral("GridLayout"), QStringLiteral("StackLayout")};

struct Element {
    QString type; // empty for a brace that opens no element (a block of script, an object)
    int line = 0;
};

struct Reading {
    QString rootType;
    QList<Element> repeaterParents; // the element each Repeater is written in, in file order
};

// Skips a string literal starting at text[at] (its quote); returns the index after it.
qsizetype skipString(const QString &text, qsizetype at)
{
    const QChar quote = text.at(at);
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\'))
            ++i;
        else if (text.at(i) == quote)
            return i + 1;
    }
    return text.size();
}

// The braces of one QML file with what opens them: "Type {" opens an element, any other brace
// a block of script or an object. Comments and strings are passed over.
Reading readFile(const QString &text)
{
    Reading reading;
    QList<Element> open;
    QString lastWord; // the token before a brace, when it was a name
    bool lastWasName = false;
    int line = 1;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
        } else if (c.isSpace()) {
            ++i;
        } else if (text.mid(i, 2) == QLatin1String("//")) {
            while (i < text.size() && text.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (text.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? text.size() : end + 2;
            line += int(text.mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
            const qsizetype stop = skipString(text, i);
            line += int(text.mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop;
            lastWasName = false;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            qsizetype end = i;
            while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_')
                                         || text.at(end) == QLatin1Char('.')))
                ++end;
            lastWord = text.mid(i, end - i);
            lastWasName = true;
            i = end;
        } else if (c == QLatin1Char('{')) {
            // A type name starts with a capital; its last part does when it is qualified.
            const QString name = lastWasName ? lastWord.section(QLatin1Char('.'), -1) : QString();
            Element element{name.isEmpty() || !name.at(0).isUpper() ? QString() : name, line};
            if (element.type == QLatin1String("Repeater")) {
                Element parent;
                for (qsizetype k = open.size() - 1; k >= 0; --k) {
                    if (!open.at(k).type.isEmpty()) {
                        parent = open.at(k);
                        break;
                    }
                }
                parent.line = line;
                reading.repeaterParents.append(parent);
            }
            if (reading.rootType.isEmpty() && open.isEmpty())
                reading.rootType = element.type;
            open.append(element);
            lastWasName = false;
            ++i;
        } else if (c == QLatin1Char('}')) {
            if (!open.isEmpty())
                open.removeLast();
            lastWasName = false;
            ++i;
        } else {
            lastWasName = false;
            ++i;
        }
    }
    return reading;
}

// Every Repeater written straight in a layout, as "File.qml:line in Type" (with the Qt type it
// comes to, for one of the module's own components). files: the module's files by type name.
QStringList repeatersInLayouts(const QHash<QString, QString> &files)
{
    QHash<QString, Reading> readings;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        readings.insert(it.key(), readFile(it.value()));
    auto qtType = [&readings](QString type) {
        // A component names another at its root at most once per file: a loop would never end.
        for (int step = 0; step <= readings.size() && readings.contains(type); ++step)
            type = readings.value(type).rootType;
        return type;
    };
    QStringList found;
    for (auto it = readings.cbegin(); it != readings.cend(); ++it) {
        for (const Element &parent : it.value().repeaterParents) {
            const QString resolved = qtType(parent.type);
            if (!kLayouts.contains(resolved))
                continue;
            found.append(QStringLiteral("%1.qml:%2 in %3%4")
                             .arg(it.key())
                             .arg(parent.line)
                             .arg(parent.type, resolved == parent.type ? QString() : QStringLiteral(" (a %1)").arg(resolved)));
        }
    }
    found.sort();
    return found;
}

} // namespace

void TestScreenRepeaters::reader_data()
{
    QTest::addColumn<QString>("main");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QStringList>("found");

    const QString panel = QStringLiteral("import QtQuick.Layouts\nColumnLayout {\n    spacing: 4\n}\n");
    QTest::newRow("in a layout") << QStringLiteral("ColumnLayout {\n    Repeater { model: 3 }\n}\n") << panel
                                 << QStringList{QStringLiteral("Main.qml:2 in ColumnLayout")};
    QTest::newRow("in a positioner inside a layout")
        << QStringLiteral("GridLayout {\n    Column {\n        Repeater { model: 3 }\n    }\n}\n") << panel
        << QStringList{};
    QTest::newRow("in a component whose root is a layout")
        << QStringLiteral("Item {\n    Panel {\n        Repeater { model: 3 }\n    }\n}\n") << panel
        << QStringList{QStringLiteral("Main.qml:3 in Panel (a ColumnLayout)")};
    QTest::newRow("in a component whose root is a positioner")
        << QStringLiteral("Item {\n    Panel {\n        Repeater { model: 3 }\n    }\n}\n")
        << QStringLiteral("Flow {\n}\n") << QStringList{};
    QTest::newRow("a delegate's own layout")
        << QStringLiteral("Column {\n    Repeater {\n        delegate: RowLayout {\n            Repeater { model: 2 }\n"
                          "        }\n    }\n}\n")
        << panel << QStringList{QStringLiteral("Main.qml:4 in RowLayout")};
    QTest::newRow("a Loader's component")
        << QStringLiteral("Loader {\n    sourceComponent: QtQuick.Layouts.RowLayout {\n        Repeater {}\n    }\n}\n")
        << panel << QStringList{QStringLiteral("Main.qml:3 in RowLayout")};
    // Script blocks, objects, strings and comments open no element and close none.
    QTest::newRow("script and words between")
        << QStringLiteral("RowLayout {\n    // Item { a comment's brace\n    property string s: \"Column { \"\n"
                          "    function f(x) { if (x) { return { a: 1 } } return '}' }\n    /* } */\n"
                          "    Repeater {}\n}\n")
        << panel << QStringList{QStringLiteral("Main.qml:6 in RowLayout")};
}

void TestScreenRepeaters::reader()
{
    QFETCH(QString, main);
    QFETCH(QString, panel);
    QFETCH(QStringList, found);
    const QHash<QString, QString> files{{QStringLiteral("Main"), main}, {QStringLiteral("Panel"), panel}};
    QCOMPARE(repeatersInLayouts(files), found);
}

void TestScreenRepeaters::moduleFiles()
{
    const QDir folder(km::test::sourceDir() + QStringLiteral("/qml"));
    const QStringList names = folder.entryList({QStringLiteral("*.qml")}, QDir::Files);
    QVERIFY2(names.size() > 10, qPrintable(QStringLiteral("the screens' files were not found in ") + folder.path()));
    QHash<QString, QString> files;
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        files.insert(name.chopped(4), QString::fromUtf8(file.readAll()));
    }
    const QStringList found = repeatersInLayouts(files);
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("Repeaters straight in a layout:\n  ") + found.join(QStringLiteral("\n  "))));
}

KM_TEST(TestScreenRepeaters, "tst_screenrepeaters")
#include "tst_screenrepeaters.moc"
