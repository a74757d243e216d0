#pragma once
// The base of the lighting-console output plugins: numbered lines, universes opened on them
// in either direction, named parameters per universe line, and the plugin signals.

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class QLoggingCategory;

class LDXIOPlugin : public QObject {
    Q_OBJECT

public:
    enum Capability {
        Output = 1,
        Input = 2,
        Network = 8, // the lines are network addresses; nothing here reads it
        RDM = 16,
    };

    // Stands for "no line" wherever a line number is expected.
    static constexpr quint32 NoLine = 4294967295U;

    struct UniverseLines {
        quint32 inLine = NoLine;
        QVariantMap inParams;
        quint32 outLine = NoLine;
        QVariantMap outParams;
    };

    // The base class's debug lines go to Qt's default category.
    explicit LDXIOPlugin(QObject *parent = nullptr);
    ~LDXIOPlugin() override;

    virtual void init() = 0;
    virtual QString name() const = 0;
    virtual int capabilities() const = 0;
    virtual QString pluginInfo() const = 0;

    virtual bool openOutput(quint32 line, quint32 universe);
    virtual void closeOutput(quint32 line, quint32 universe);
    virtual QStringList outputs();
    virtual QString outputInfo(quint32 line);
    virtual void writeUniverse(quint32 universe, quint32 line, const QByteArray &data, bool dataChanged);

    virtual bool openInput(quint32 line, quint32 universe);
    virtual void closeInput(quint32 line, quint32 universe);
    virtual QStringList inputs();
    virtual QString inputInfo(quint32 line);

    // Name and value by value: an override's warnings name its signature (Q_FUNC_INFO) as
    // technicians know it.
    virtual void setParameter(quint32 universe, quint32 line, Capability type, QString name, QVariant value);
    virtual void unsetParameter(quint32 universe, quint32 line, Capability type, const QString &name);
    virtual QVariantMap parameters(quint32 universe, quint32 line, Capability type);

    // The answer comes later through rdmValueChanged.
    virtual bool sendRDMCommand(quint32 universe, quint32 line, uchar command, const QVariantList &params);

signals:
    void valueChanged(quint32 universe, quint32 input, quint32 channel, uchar value, const QString &key);
    void valueChanged(quint32 universe, quint32 input, quint32 channel, uchar value);
    void configurationChanged();
    void rdmValueChanged(quint32 universe, quint32 line, const QVariantMap &data);

protected:
    // The opening of every plugin's info text: the page head and the plugin's name as title
    // and heading, with a paragraph left open for the plugin's own words.
    QString pluginInfoHead() const;
    // The base class's debug lines go to the plugin's own category.
    LDXIOPlugin(const QLoggingCategory &category, QObject *parent);

    // After a plugin has opened a universe on a line.
    void recordLine(quint32 universe, quint32 line, Capability type);
    // When a plugin closes a universe on a line; drops that direction's parameters.
    void releaseLine(quint32 line, quint32 universe, Capability type);

    QMap<quint32, UniverseLines> universeLines;

private:
    const QLoggingCategory *logCategory;
};
