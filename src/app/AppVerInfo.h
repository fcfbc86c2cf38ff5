#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Version details of an executable, taken from the version record that the build places in the executable's own
// file (ELF section "kestrova_version", see VersionRecord.cpp).
//
// Everything is read once, by the constructor; afterwards the object only holds the resulting texts. Every property
// is an empty string when the file is missing or unreadable, is not a 64-bit little-endian ELF file, has no record,
// or the record lacks the translation entry or the value in question. A malformed file never makes the reader crash
// or read outside the file.
class TAppVerInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString LangID READ LangID CONSTANT)
    Q_PROPERTY(QString CompanyName READ CompanyName CONSTANT)
    Q_PROPERTY(QString FileDescription READ FileDescription CONSTANT)
    Q_PROPERTY(QString FileVersion READ FileVersion CONSTANT)
    Q_PROPERTY(QString InternalName READ InternalName CONSTANT)
    Q_PROPERTY(QString LegalCopyright READ LegalCopyright CONSTANT)
    Q_PROPERTY(QString LegalTrademarks READ LegalTrademarks CONSTANT)
    Q_PROPERTY(QString OriginalFilename READ OriginalFilename CONSTANT)
    Q_PROPERTY(QString ProductName READ ProductName CONSTANT)
    Q_PROPERTY(QString ProductVersion READ ProductVersion CONSTANT)
    Q_PROPERTY(QString Comments READ Comments CONSTANT)

public:
    // Reads the running executable, QCoreApplication::applicationFilePath(); needs the application object to exist.
    explicit TAppVerInfo(QObject* owner);
    // Reads the given file.
    TAppVerInfo(QObject* owner, const QString& fileName);

    // Language and code page of the record's first translation entry, each as four upper-case hex digits
    // ("080403A8"); it selects the string table the other properties come from.
    QString LangID() const { return m_langId; }
    QString CompanyName() const { return m_companyName; }
    QString FileDescription() const { return m_fileDescription; }
    QString FileVersion() const { return m_fileVersion; }
    QString InternalName() const { return m_internalName; }
    QString LegalCopyright() const { return m_legalCopyright; }
    QString LegalTrademarks() const { return m_legalTrademarks; }
    QString OriginalFilename() const { return m_originalFilename; }
    QString ProductName() const { return m_productName; }
    QString ProductVersion() const { return m_productVersion; }
    QString Comments() const { return m_comments; }

protected:
    // The text stored under "\StringFileInfo\<LangID>\<name>"; empty when LangID or name is empty, when there is no
    // such value or it has zero length. Only meaningful while the record is loaded, i.e. during ReadVersionInfo().
    QString GetVersionValue(const QString& name);

private:
    void ReadVersionInfo();
    // Size of the record in m_fileName; 0 when there is none or the file is not one we can read.
    qint64 VersionRecordSize() const;
    // Loads the record of m_recordSize bytes into m_record; false when it cannot be read or is not a record.
    bool ReadVersionRecord();
    // Points m_value / m_valueLength at the value stored under the key in m_record; false (and null) when absent.
    bool QueryValue(const QByteArray& key);
    void ReleaseRecord();

    QString m_fileName;
    qint64 m_recordSize = 0;
    QByteArray m_record;            // only filled while ReadVersionInfo() runs
    const char* m_value = nullptr;  // value of the last QueryValue(), inside m_record
    quint32 m_valueLength = 0;

    QString m_langId;
    QString m_companyName;
    QString m_fileDescription;
    QString m_fileVersion;
    QString m_internalName;
    QString m_legalCopyright;
    QString m_legalTrademarks;
    QString m_originalFilename;
    QString m_productName;
    QString m_productVersion;
    QString m_comments;
};
