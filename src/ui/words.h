#pragma once
// `Words`, the show's pages' sentences for the screens: each call hands a page one line whole,
// worded by stagewords.h from the values the page already holds, so a page never joins words
// or picks a plural itself.
//
// Main thread (the QML engine's); pure, holds nothing. The engine makes the one instance.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace km::ui {

class Words : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static QString channelLine(int channel, bool live);
    Q_INVOKABLE static QString unknownActionLine(const QString &action);
    Q_INVOKABLE static QString votesTag(bool connected, const QString &session);
    Q_INVOKABLE static QString wallNote(double opacity);
    Q_INVOKABLE static QString lookCount(qint64 heads, qint64 songs);
    Q_INVOKABLE static QString songCues(qint64 cues);
    Q_INVOKABLE static QString faultCount(qint64 faults);
    Q_INVOKABLE static QString loadQuestion(const QString &name);
    Q_INVOKABLE static QString lightsFaultReason(const QString &fault);
    Q_INVOKABLE static QString midiFaultReason(const QString &fault);
    Q_INVOKABLE static QString lightTitle(const QString &label, const QString &rigName, bool showRigName);
    Q_INVOKABLE static QString swapEntryLine(const QString &words, bool mover);
    Q_INVOKABLE static QString calibratingHeading(const QString &label);
    Q_INVOKABLE static QString tabLabel(const QString &label, qint64 count);
    Q_INVOKABLE static QString versionLine(const QString &version);
};

} // namespace km::ui
