#include "kmtest.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kelmarra_UiPlugin)

// The address the Shows and Settings screens hand the system to open the shows folder, worked
// out by the screens' own script and checked against Qt's encoding of a local file.
class TestFolderUrl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void folderUrl_data();
    void folderUrl();

private:
    QString fromScript(const QString &path);

    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_caller;
};

void TestFolderUrl::initTestCase()
{
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&m_engine);
    component.setData("import QtQml\n"
                      "import \"qrc:/qt/qml/Kelmarra/Ui/qml/folderurl.js\" as FolderUrl\n"
                      "QtObject {\n"
                      "    function url(path) { return FolderUrl.folderUrl(path) }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/folderurl-test.qml")));
    m_caller.reset(component.create());
    QVERIFY2(m_caller, qPrintable(component.errorString()));
}

QString TestFolderUrl::fromScript(const QString &path)
{
    QVariant result;
    if (!QMetaObject::invokeMethod(m_caller.get(), "url", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, path)))
        return QStringLiteral("(the script was not called)");
    return result.toString();
}

void TestFolderUrl::folderUrl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    QTest::newRow("unix") << "/srv/shows" << "file:///srv/shows";
    QTest::newRow("drive") << "D:/Gigs" << "file:///D:/Gigs";
    QTest::newRow("drive, deeper") << "C:/Users/band/Shows" << "file:///C:/Users/band/Shows";
    // Unescaped, "#" starts a fragment and "%2" is no escape at all: another folder opens.
    QTest::newRow("fragment and percent") << "/srv/Gig #2 50%" << "file:///srv/Gig%20%232%2050%25";
    QTest::newRow("query") << "/srv/what?/now" << "file:///srv/what%3F/now";
    QTest::newRow("left bare by Qt") << "/srv/a&b;c=d@e+f,g$h[1]:(2)'!*~" << "file:///srv/a&b;c=d@e+f,g$h[1]:(2)'!*~";
    QTest::newRow("quotes and angles") << "/srv/\"a\" <b> {c}|\\^`" << "file:///srv/%22a%22%20%3Cb%3E%20%7Bc%7D%7C%5C%5E%60";
    QTest::newRow("beyond ascii") << QStringLiteral("/srv/Zürich \u266B") << "file:///srv/Z%C3%BCrich%20%E2%99%AB";
}

void TestFolderUrl::folderUrl()
{
    QFETCH(QString, path);
    QFETCH(QString, url);
    const QString made = fromScript(path);
    QCOMPARE(made, url);
    // Qt's own encoding of the same local file, and the way back to the path (a drive path
    // comes back with a slash in front on this platform).
    QCOMPARE(made, QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
    if (path.startsWith(QLatin1Char('/')))
        QCOMPARE(QUrl(made).toLocalFile(), path);
}

KM_TEST(TestFolderUrl, "tst_folderurl")
#include "tst_folderurl.moc"
