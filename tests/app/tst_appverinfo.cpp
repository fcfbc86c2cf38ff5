// TAppVerInfo against the real kestrova executable, a binary without a record, and files damaged in the ways a
// reader of untrusted ELF files must survive. Damaged files are made from a copy of kestrova, so every case
// differs from a good file in one place only.

#include "app/AppVerInfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMetaProperty>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <elf.h>

#include <cstddef>
#include <cstring>

#ifndef KESTROVA_EXE_PATH
#error "KESTROVA_EXE_PATH must name the built kestrova executable"
#endif

namespace {

using Values = QList<QPair<QByteArray, QString>>;

// What kestrova's record holds, in property order.
const Values& kestrovaValues() {
    // Built once on the first call and shared by all callers. The order is part of the data:
    // propertiesAreReadOnlyInOrder() compares it with the order in which the class declares its
    // properties. LegalTrademarks is expected to be empty, so nonEmptyProperties() does not list
    // it even for an intact file.
    static const Values values = {
        {"LangID", QStringLiteral("080403A8")},
        {"CompanyName", QStringLiteral("Kestrova developers")},
        {"FileDescription", QStringLiteral("Kestrova")},
        {"FileVersion", QStringLiteral("1.0.1.0")},
        {"InternalName", QStringLiteral("Kestrova")},
        {"LegalCopyright", QStringLiteral("Copyright (C) 2026 Kestrova developers")},
        {"LegalTrademarks", QString()},
        {"OriginalFilename", QStringLiteral("Kestrova")},
        {"ProductName", QStringLiteral("Kestrova")},
        {"ProductVersion", QStringLiteral("1.0.1")},
        {"Comments", QStringLiteral("Kestrova")},
    };
    return values;
}

// "Name=value" for every property that is not empty; an empty list means the object found nothing.
QStringList nonEmptyProperties(const TAppVerInfo& info) {
    QStringList found;
    for (const auto& [name, expected] : kestrovaValues()) {
        Q_UNUSED(expected);
        // A name the class does not declare gives an invalid QVariant, whose text is empty too.
        // This helper therefore cannot tell a missing property from an empty one;
        // readsKestrovaRecord() checks that difference.
        const QString value = info.property(name.constData()).toString();
        if (!value.isEmpty()) {
            found << QString::fromLatin1(name) + QLatin1Char('=') + value;
        }
    }
    return found;
}

// Overwrites one little-endian field in place. Callers name T explicitly so that the width written
// matches the field's width in the ELF structure. QVERIFY returns from this function only: with an
// offset out of range the failure is recorded, the image stays as it was and the caller goes on.
template <typename T> void patch(QByteArray* image, qsizetype offset, T value) {
    QVERIFY(offset >= 0 && offset + qsizetype(sizeof(T)) <= image->size());
    qToLittleEndian<T>(value, image->data() + offset);
}

}  // namespace

// initTestCase() loads the executable once and finds the record. The other tests take their data
// from that image and its offsets, change a copy, write it to the temporary folder and let
// TAppVerInfo read it back. Qt Test runs a function once for each row its "_data" partner adds.
class TestAppVerInfo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readsKestrovaRecord_data();
    void readsKestrovaRecord();
    void propertiesAreReadOnlyInOrder();
    void binaryWithoutRecordGivesEmptyValues();
    void damagedFileGivesEmptyValues_data();
    void damagedFileGivesEmptyValues();
    void missingValueLeavesOthersIntact_data();
    void missingValueLeavesOthersIntact();

private:
    QString writeFile(const QString& name, const QByteArray& content);

    QTemporaryDir m_dir;
    QByteArray m_image;              // kestrova's file
    qsizetype m_record = -1;         // where its record starts
    qsizetype m_recordEnd = -1;      // and ends
    qsizetype m_sectionHeader = -1;  // where the header of the record's section starts
};

// Runs before all other tests and their data functions; if a check here fails, Qt Test skips them.
// That is why they use m_image and the record offsets without checking them again.
void TestAppVerInfo::initTestCase() {
    QVERIFY(m_dir.isValid());
    QFile exe(QStringLiteral(KESTROVA_EXE_PATH));
    QVERIFY2(exe.open(QIODevice::ReadOnly), qPrintable(exe.fileName()));
    m_image = exe.readAll();

    // The record opens with its magic and the translation entry: key, length 4, language 0x0804, code page 0x03A8.
    // The same bytes may also appear in debug information, so the record is the section that starts with them.
    const QByteArray recordStart("KVR1\\VarFileInfo\\Translation\0\x04\0\0\0\x04\x08\xA8\x03", 4 + 25 + 4 + 4);
    QVERIFY(m_image.size() >= qsizetype(sizeof(Elf64_Ehdr)));
    Elf64_Ehdr eh;
    // Copied out instead of cast, because the bytes of a QByteArray need not be aligned for the
    // structure.
    std::memcpy(&eh, m_image.constData(), sizeof eh);
    QCOMPARE(eh.e_ident[EI_CLASS], ELFCLASS64);
    QCOMPARE(eh.e_ident[EI_DATA], ELFDATA2LSB);
    // The loop below reads every section header, so the whole table has to lie inside the file.
    // The product is formed in 64 bits.
    QVERIFY(eh.e_shoff + quint64(eh.e_shnum) * eh.e_shentsize <= quint64(m_image.size()));
    for (quint16 i = 0; i < eh.e_shnum; ++i) {
        const qsizetype at = qsizetype(eh.e_shoff) + qsizetype(i) * eh.e_shentsize;
        Elf64_Shdr sh;
        std::memcpy(&sh, m_image.constData() + at, sizeof sh);
        // A SHT_NOBITS section takes up no bytes in the file, so its offset and size say nothing
        // about the content there.
        if (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size <= quint64(m_image.size()) &&
            m_image.mid(qsizetype(sh.sh_offset), qsizetype(sh.sh_size)).startsWith(recordStart)) {
            // Fails on a second match: the damage tests change one section header and need to know
            // it is the only one for the record.
            QCOMPARE(m_sectionHeader, -1);
            m_sectionHeader = at;
            m_record = qsizetype(sh.sh_offset);
            m_recordEnd = qsizetype(sh.sh_offset + sh.sh_size);
        }
    }
    // Still -1 when no section matched. Zero is no valid result either, since the ELF header
    // occupies the start of the file.
    QVERIFY(m_sectionHeader > 0);
}

// Returns an empty name when the file cannot be opened or is written short; callers check for
// that. Opening with WriteOnly truncates, so the rows that share the name "damaged" leave nothing
// of each other behind. The local QFile closes on return, which flushes the content before the
// caller reads it.
QString TestAppVerInfo::writeFile(const QString& name, const QByteArray& content) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return QString();
    }
    return file.fileName();
}

void TestAppVerInfo::readsKestrovaRecord_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");
    for (const auto& [name, expected] : kestrovaValues()) {
        QTest::newRow(name.constData()) << name << expected;
    }
}

void TestAppVerInfo::readsKestrovaRecord() {
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);
    const TAppVerInfo info(nullptr, QStringLiteral(KESTROVA_EXE_PATH));
    const QVariant value = info.property(property.constData());
    // Separates a property that does not exist from one that is merely empty, as LegalTrademarks
    // is.
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), expected);
}

// Anything listing the details (an about box, a log header) enumerates the properties and relies on this order.
void TestAppVerInfo::propertiesAreReadOnlyInOrder() {
    const QMetaObject& meta = TAppVerInfo::staticMetaObject;
    QStringList names;
    // Starting at propertyOffset() leaves out what is inherited, such as objectName from QObject.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        QVERIFY2(!property.isWritable(), property.name());
        names << QString::fromLatin1(property.name());
    }
    QStringList expected;
    for (const auto& [name, value] : kestrovaValues()) {
        Q_UNUSED(value);
        expected << QString::fromLatin1(name);
    }
    QCOMPARE(names, expected);
}

void TestAppVerInfo::binaryWithoutRecordGivesEmptyValues() {
    const TAppVerInfo info(nullptr);  // this test binary, which does not link the record
    QCOMPARE(nonEmptyProperties(info), QStringList());
}

// Each row holds the full content of its file. The rows go from the outside in: the file as a
// whole, fields of the ELF header, the header of the record's section, then the record itself.
void TestAppVerInfo::damagedFileGivesEmptyValues_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");

    Elf64_Ehdr eh;
    std::memcpy(&eh, m_image.constData(), sizeof eh);
    const auto headerField = [](std::size_t offset) { return qsizetype(offset); };
    const auto sectionField = [this](std::size_t offset) { return m_sectionHeader + qsizetype(offset); };
    // Works on a copy that detaches from m_image at the first write, so each row starts from the
    // intact file again.
    const auto changed = [this](const auto& change) {
        QByteArray image = m_image;
        change(&image);
        return image;
    };
    // Skips the magic (4 bytes) and the translation key (24 characters and its zero byte): with
    // the record at 1000 the length field is at 1029.
    const qsizetype translationLength = m_record + 4 + 25;
    const quint64 tableEnd = eh.e_shoff + quint64(eh.e_shnum) * eh.e_shentsize;

    QTest::newRow("missing file") << false << QByteArray();
    QTest::newRow("empty file") << true << QByteArray();
    QTest::newRow("text file") << true << QByteArray("#!/bin/sh\necho Kestrova 1.0.1\n");
    QTest::newRow("ELF magic only") << true << QByteArray(ELFMAG);
    // Half of the 64 header bytes: identification, type and machine are there, the section table's
    // offset is not.
    QTest::newRow("ELF header cut") << true << m_image.left(sizeof(Elf64_Ehdr) / 2);
    // Ends in the middle of the section table: with the table from 1000 to 3000 the file is cut at
    // 2000.
    QTest::newRow("section headers cut") << true << m_image.left(qsizetype(eh.e_shoff + (tableEnd - eh.e_shoff) / 2));

    QTest::newRow("32-bit class") << true << changed([](QByteArray* image) { (*image)[EI_CLASS] = ELFCLASS32; });
    QTest::newRow("big-endian data") << true << changed([](QByteArray* image) { (*image)[EI_DATA] = ELFDATA2MSB; });
    QTest::newRow("section headers past end") << true << changed([&](QByteArray* image) {
        patch<quint64>(image, headerField(offsetof(Elf64_Ehdr, e_shoff)), quint64(image->size()));
    });
    // The offset is 2^64 - 9. Adding one 64-byte entry in 64 bits gives 55, which looks like a
    // position inside the file, so a bound check by plain addition would let it through.
    QTest::newRow("section header offset wraps") << true << changed([&](QByteArray* image) {
        patch<quint64>(image, headerField(offsetof(Elf64_Ehdr, e_shoff)), ~quint64(0) - 8);
    });
    QTest::newRow("section header entry too small") << true << changed([&](QByteArray* image) {
        patch<quint16>(image, headerField(offsetof(Elf64_Ehdr, e_shentsize)), 8);
    });
    // 65280 entries of 64 bytes would take 4177920 bytes.
    QTest::newRow("section count beyond table") << true << changed([&](QByteArray* image) {
        patch<quint16>(image, headerField(offsetof(Elf64_Ehdr, e_shnum)), 0xFF00);
    });
    QTest::newRow("name table index out of range") << true << changed([&](QByteArray* image) {
        // Far past the table, so that trusting the index reads well beyond any buffer holding it.
        patch<quint16>(image, headerField(offsetof(Elf64_Ehdr, e_shstrndx)), SHN_LORESERVE - 1);
    });

    // The offset is left alone and is greater than zero, so offset plus size passes the end of the
    // file.
    QTest::newRow("record section past end") << true << changed([&](QByteArray* image) {
        patch<quint64>(image, sectionField(offsetof(Elf64_Shdr, sh_size)), quint64(image->size()));
    });
    // The offset is 2^64 - 5; with a section of 37 bytes the sum would wrap to 32.
    QTest::newRow("record section offset wraps") << true << changed([&](QByteArray* image) {
        patch<quint64>(image, sectionField(offsetof(Elf64_Shdr, sh_offset)), ~quint64(0) - 4);
    });
    QTest::newRow("record section without file bytes") << true << changed([&](QByteArray* image) {
        patch<quint32>(image, sectionField(offsetof(Elf64_Shdr, sh_type)), SHT_NOBITS);
    });
    // Twelve bytes hold the magic and the first eight characters of the key, so no terminating
    // zero is found inside the section.
    QTest::newRow("record section cut inside first key")
        << true
        << changed([&](QByteArray* image) { patch<quint64>(image, sectionField(offsetof(Elf64_Shdr, sh_size)), 12); });

    QTest::newRow("record magic damaged") << true << changed([&](QByteArray* image) { (*image)[m_record] = 'X'; });
    QTest::newRow("translation key damaged") << true << changed([&](QByteArray* image) {
        (*image)[m_record + 4 + 1] = 'X';  // "\XarFileInfo\Translation"
    });
    QTest::newRow("translation entry too short")
        << true << changed([&](QByteArray* image) { patch<quint32>(image, translationLength, 2); });
    QTest::newRow("translation length past record end")
        << true << changed([&](QByteArray* image) { patch<quint32>(image, translationLength, 0xFFFFFFFFu); });
}

void TestAppVerInfo::damagedFileGivesEmptyValues() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    // The name "absent" is never written in this folder, so that row meets a file that does not
    // exist.
    const QString fileName =
        exists ? writeFile(QStringLiteral("damaged"), content) : m_dir.filePath(QStringLiteral("absent"));
    QVERIFY(!fileName.isEmpty());
    const TAppVerInfo info(nullptr, fileName);
    QCOMPARE(nonEmptyProperties(info), QStringList());
}

void TestAppVerInfo::missingValueLeavesOthersIntact_data() {
    // The first, a middle and the last value looked up: a failed lookup must not report the value found before it.
    QTest::addColumn<QByteArray>("missing");
    QTest::newRow("CompanyName") << QByteArray("CompanyName");
    QTest::newRow("ProductVersion") << QByteArray("ProductVersion");
    QTest::newRow("Comments") << QByteArray("Comments");
}

void TestAppVerInfo::missingValueLeavesOthersIntact() {
    QFETCH(QByteArray, missing);
    // The closing zero byte makes this match a whole key and not the beginning of a longer one.
    const QByteArray key = "\\StringFileInfo\\080403A8\\" + missing + '\0';
    const qsizetype keyAt = m_image.indexOf(key, m_record);
    // A key that was not found gives -1 and fails here as well; the upper bound rejects a match
    // behind the record.
    QVERIFY(keyAt > m_record && keyAt + key.size() <= m_recordEnd);
    QByteArray image = m_image;
    // The last byte of the key is its zero, so the one before it is the last letter. The length
    // stays the same and nothing after it in the record moves.
    image[keyAt + key.size() - 2] = '_';  // renames the key, e.g. "ProductVersio_"
    const QString fileName = writeFile(QStringLiteral("missing-") + QString::fromLatin1(missing), image);
    QVERIFY(!fileName.isEmpty());

    const TAppVerInfo info(nullptr, fileName);
    for (const auto& [name, expected] : kestrovaValues()) {
        // Only the renamed key may read as empty; every other value has to be the one from the
        // intact file.
        QCOMPARE(info.property(name.constData()).toString(), name == missing ? QString() : expected);
    }
}

// The reader needs no window, so the test runs without a display.
QTEST_GUILESS_MAIN(TestAppVerInfo)

#include "tst_appverinfo.moc"
