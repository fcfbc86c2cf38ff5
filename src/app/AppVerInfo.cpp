#include "AppVerInfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QtEndian>

#include <elf.h>

#include <cstddef>
#include <cstring>

namespace {

// Must match the section and record layout written by VersionRecord.cpp.
constexpr char kSectionName[] = "kestrova_version";
constexpr char kRecordMagic[] = {'K', 'V', 'R', '1'};
constexpr qsizetype kLengthBytes = 4;
constexpr char kTranslationKey[] = "\\VarFileInfo\\Translation";
constexpr quint32 kTranslationEntryBytes = 4;  // language, code page: two 16-bit words

// Far above anything a real build produces; they stop a corrupt header from causing huge allocations.
constexpr quint64 kMaxRecordSize = 1u << 20;
constexpr quint64 kMaxHeaderDataSize = 16u << 20;  // section header table, section name table

struct FileSpan {
    quint64 offset = 0;
    quint64 size = 0;
};

// Field readers for ELF structures held as raw little-endian bytes, so the host's byte order does not matter.
template <typename T> T field(const char* base, std::size_t fieldOffset) {
    return qFromLittleEndian<T>(base + fieldOffset);
}

// True when [offset, offset + size) lies within a file of fileSize bytes; written so that no sum can overflow.
bool fitsInFile(quint64 offset, quint64 size, quint64 fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

// Reads exactly size (> 0) bytes at offset, refusing any range that is not entirely inside the file.
bool readAt(QFile& file, quint64 offset, quint64 size, QByteArray* bytes) {
    const quint64 fileSize = static_cast<quint64>(file.size());
    if (size == 0 || !fitsInFile(offset, size, fileSize) || !file.seek(static_cast<qint64>(offset))) {
        return false;
    }
    *bytes = file.read(static_cast<qint64>(size));
    return static_cast<quint64>(bytes->size()) == size;
}

// Where the record section lies in an opened file; a zero size when the file is not a 64-bit little-endian ELF
// file, has no usable section of that name, or any header points outside the file.
FileSpan findRecordSection(QFile& file) {
    QByteArray elfHeader;
    if (!readAt(file, 0, sizeof(Elf64_Ehdr), &elfHeader)) {
        return {};
    }
    const char* eh = elfHeader.constData();
    if (std::memcmp(eh, ELFMAG, SELFMAG) != 0 || eh[EI_CLASS] != ELFCLASS64 || eh[EI_DATA] != ELFDATA2LSB) {
        return {};
    }
    const auto tableOffset = field<quint64>(eh, offsetof(Elf64_Ehdr, e_shoff));
    const auto entrySize = field<quint16>(eh, offsetof(Elf64_Ehdr, e_shentsize));
    quint64 sectionCount = field<quint16>(eh, offsetof(Elf64_Ehdr, e_shnum));
    quint64 namesIndex = field<quint16>(eh, offsetof(Elf64_Ehdr, e_shstrndx));
    if (tableOffset == 0 || entrySize < sizeof(Elf64_Shdr)) {
        return {};
    }

    // Files with very many sections keep the real count and name table index in the first section header.
    if (sectionCount == 0 || namesIndex == SHN_XINDEX) {
        QByteArray first;
        if (!readAt(file, tableOffset, sizeof(Elf64_Shdr), &first)) {
            return {};
        }
        if (sectionCount == 0) {
            sectionCount = field<quint64>(first.constData(), offsetof(Elf64_Shdr, sh_size));
        }
        if (namesIndex == SHN_XINDEX) {
            namesIndex = field<quint32>(first.constData(), offsetof(Elf64_Shdr, sh_link));
        }
    }
    if (sectionCount == 0 || sectionCount > kMaxHeaderDataSize / entrySize || namesIndex >= sectionCount) {
        return {};
    }

    QByteArray table;
    if (!readAt(file, tableOffset, sectionCount * entrySize, &table)) {
        return {};
    }
    const auto sectionHeader = [&table, entrySize](quint64 index) { return table.constData() + index * entrySize; };

    const char* namesHeader = sectionHeader(namesIndex);
    const auto namesSize = field<quint64>(namesHeader, offsetof(Elf64_Shdr, sh_size));
    QByteArray names;
    if (namesSize > kMaxHeaderDataSize ||
        !readAt(file, field<quint64>(namesHeader, offsetof(Elf64_Shdr, sh_offset)), namesSize, &names)) {
        return {};
    }

    for (quint64 index = 0; index < sectionCount; ++index) {
        const char* header = sectionHeader(index);
        const quint64 nameOffset = field<quint32>(header, offsetof(Elf64_Shdr, sh_name));
        // The comparison includes the terminating zero, so "kestrova_version_x" does not match.
        if (nameOffset >= static_cast<quint64>(names.size()) ||
            static_cast<quint64>(names.size()) - nameOffset < sizeof kSectionName ||
            std::memcmp(names.constData() + nameOffset, kSectionName, sizeof kSectionName) != 0) {
            continue;
        }
        const FileSpan span{field<quint64>(header, offsetof(Elf64_Shdr, sh_offset)),
                            field<quint64>(header, offsetof(Elf64_Shdr, sh_size))};
        const bool hasFileBytes = field<quint32>(header, offsetof(Elf64_Shdr, sh_type)) != SHT_NOBITS;
        if (!hasFileBytes || span.size == 0 || span.size > kMaxRecordSize ||
            !fitsInFile(span.offset, span.size, static_cast<quint64>(file.size()))) {
            return {};
        }
        return span;
    }
    return {};
}

}  // namespace

TAppVerInfo::TAppVerInfo(QObject* owner) : TAppVerInfo(owner, QCoreApplication::applicationFilePath()) {}

TAppVerInfo::TAppVerInfo(QObject* owner, const QString& fileName) : QObject(owner), m_fileName(fileName) {
    ReadVersionInfo();
}

void TAppVerInfo::ReadVersionInfo() {
    // The record is only needed while the values are copied out of it; drop it on every way out, exceptions too.
    const auto release = qScopeGuard([this] { ReleaseRecord(); });

    m_recordSize = VersionRecordSize();
    if (m_recordSize == 0 || !ReadVersionRecord()) {
        return;
    }
    if (!QueryValue(QByteArray(kTranslationKey)) || m_valueLength < kTranslationEntryBytes) {
        return;
    }
    const uint language = qFromLittleEndian<quint16>(m_value);
    const uint codePage = qFromLittleEndian<quint16>(m_value + 2);
    m_langId = QString::asprintf("%4.4X%4.4X", language, codePage);

    m_companyName = GetVersionValue(QStringLiteral("CompanyName"));
    m_fileDescription = GetVersionValue(QStringLiteral("FileDescription"));
    m_fileVersion = GetVersionValue(QStringLiteral("FileVersion"));
    m_internalName = GetVersionValue(QStringLiteral("InternalName"));
    m_legalCopyright = GetVersionValue(QStringLiteral("LegalCopyright"));
    m_legalTrademarks = GetVersionValue(QStringLiteral("LegalTrademarks"));
    m_originalFilename = GetVersionValue(QStringLiteral("OriginalFilename"));
    m_productName = GetVersionValue(QStringLiteral("ProductName"));
    m_productVersion = GetVersionValue(QStringLiteral("ProductVersion"));
    m_comments = GetVersionValue(QStringLiteral("Comments"));
}

QString TAppVerInfo::GetVersionValue(const QString& name) {
    QString result;
    if (m_langId.isEmpty() || name.isEmpty()) {
        return result;
    }
    const QByteArray key = "\\StringFileInfo\\" + m_langId.toUtf8() + '\\' + name.toUtf8();
    if (QueryValue(key) && m_valueLength > 0) {
        // Stop at the terminating zero, or at the end of the value if it lacks one.
        result = QString::fromUtf8(m_value, static_cast<qsizetype>(qstrnlen(m_value, m_valueLength)));
    }
    return result;
}

qint64 TAppVerInfo::VersionRecordSize() const {
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return static_cast<qint64>(findRecordSection(file).size);
}

bool TAppVerInfo::ReadVersionRecord() {
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Locate the section again rather than trusting an earlier look: the file may have changed in between.
    const FileSpan span = findRecordSection(file);
    if (span.size != static_cast<quint64>(m_recordSize) || !readAt(file, span.offset, span.size, &m_record)) {
        return false;
    }
    return m_record.size() >= static_cast<qsizetype>(sizeof kRecordMagic) &&
           std::memcmp(m_record.constData(), kRecordMagic, sizeof kRecordMagic) == 0;
}

bool TAppVerInfo::QueryValue(const QByteArray& key) {
    m_value = nullptr;
    m_valueLength = 0;

    const char* const record = m_record.constData();
    const qsizetype size = m_record.size();
    if (size < static_cast<qsizetype>(sizeof kRecordMagic) ||
        std::memcmp(record, kRecordMagic, sizeof kRecordMagic) != 0) {
        return false;
    }
    qsizetype at = sizeof kRecordMagic;
    while (at < size) {
        const char* const entryKey = record + at;
        const auto* keyEnd = static_cast<const char*>(std::memchr(entryKey, 0, static_cast<std::size_t>(size - at)));
        if (keyEnd == nullptr) {
            return false;  // key runs past the end: the record is damaged
        }
        const qsizetype keyLength = keyEnd - entryKey;
        if (keyLength == 0) {
            return false;  // the empty key ends the record
        }
        at += keyLength + 1;
        if (size - at < kLengthBytes) {
            return false;
        }
        const quint32 length = qFromLittleEndian<quint32>(record + at);
        at += kLengthBytes;
        if (length > static_cast<quint64>(size - at)) {
            return false;
        }
        if (keyLength == key.size() &&
            std::memcmp(entryKey, key.constData(), static_cast<std::size_t>(keyLength)) == 0) {
            m_value = record + at;
            m_valueLength = length;
            return true;
        }
        at += length;
    }
    return false;
}

void TAppVerInfo::ReleaseRecord() {
    m_value = nullptr;
    m_valueLength = 0;
    m_record.clear();
}
