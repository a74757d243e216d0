#pragma once
// The open-source notices as the screens see them: the QML singleton `Licences` hands the
// licence book to the notices screens as constant properties and reads one licence text for
// the screens' reader on request.
//
// Main thread (the QML engine's). The engine makes the one instance on first use and owns it;
// the book is built in the constructor and never changes, so every property is constant.

#include "uicore/licencebook.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace km::ui {

class Licences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool packaged READ packaged CONSTANT)
    Q_PROPERTY(QString thisCopy READ thisCopy CONSTANT)
    Q_PROPERTY(bool showsPaths READ showsPaths CONSTANT)
    Q_PROPERTY(QString folder READ folder CONSTANT)
    Q_PROPERTY(QString measuredOn READ measuredOn CONSTANT)
    Q_PROPERTY(QString ffmpegConfiguration READ ffmpegConfiguration CONSTANT)
    Q_PROPERTY(QString ffmpegLineSentence READ ffmpegLineSentence CONSTANT)
    Q_PROPERTY(QString whereTextsLive READ whereTextsLive CONSTANT)
    Q_PROPERTY(QString lgplSentence READ lgplSentence CONSTANT)
    Q_PROPERTY(QString componentsNote READ componentsNote CONSTANT)
    Q_PROPERTY(QString missingTextSentence READ missingTextSentence CONSTANT)
    Q_PROPERTY(QString documentsNote READ documentsNote CONSTANT)
    Q_PROPERTY(QString folderLine READ folderLine CONSTANT)
    Q_PROPERTY(QVariantList components READ components CONSTANT)
    Q_PROPERTY(QVariantList documents READ documents CONSTANT)
    Q_PROPERTY(QStringList lgplNames READ lgplNames CONSTANT)

public:
    explicit Licences(QObject *parent = nullptr);
    ~Licences() override;

    bool packaged() const { return m_book.packaged; }
    // Static: the component maps and the page's sentences name it.
    static QString thisCopy() { return QStringLiteral("this download"); }
    bool showsPaths() const { return true; }
    QString folder() const { return m_book.folder; }
    QString measuredOn() const { return m_book.measuredOn; }
    QString ffmpegConfiguration() const { return m_book.ffmpegConfiguration; }
    // What the build line shows, said over it (licencewords.h).
    static QString ffmpegLineSentence();
    QString whereTextsLive() const { return m_book.whereTextsLive; }
    QVariantList components() const { return m_components; }
    QVariantList documents() const { return m_documents; }
    // The names of the components used under the LGPL, in the components' order.
    QStringList lgplNames() const { return m_lgplNames; }

    // The page's sentences over what the book lists (licencewords.h). The components' note
    // counts them and, in a packaged copy, says where and when they were measured, without a
    // dangling " on " when the table has no date.
    QString lgplSentence() const;
    QString componentsNote() const;
    static QString missingTextSentence();
    static QString documentsNote();
    QString folderLine() const;

    // The text of a file the screens' reader asks for, read again on every call.
    Q_INVOKABLE QString text(const QString &path) const;

    // The screens' maps of one book, in its order. A component map carries, beside the book's
    // facts, its "filesLine" and tap "hintLine"; a document map its button's "label" and "note"
    // (licencewords.h).
    static QVariantList componentList(const LicenceBook &book);
    static QVariantList documentList(const QList<LicenceDocument> &documents);

private:
    LicenceBook m_book;
    QVariantList m_components;
    QVariantList m_documents;
    QStringList m_lgplNames;
};

} // namespace km::ui
