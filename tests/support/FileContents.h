#pragma once

// A file's bytes, written and read back whole by a test. Header only.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

namespace kestrova::test {

// Writes `bytes` as the whole file; the test fails when they cannot be written.
inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The whole file, or `ifUnreadable` when it cannot be read (it is missing, or is no file).
inline QByteArray ReadFile(const QString& path, const QByteArray& ifUnreadable = QByteArray("<missing>")) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifUnreadable;
}

}  // namespace kestrova::test
