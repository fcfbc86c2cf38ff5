/*
 * Packs dataset rows into contiguous bytes and reads single cells back as QVariants. A row, taken
 * from a statement's current row or a vector of values, is encoded in m_scratch first, then copied
 * in one piece into a block, and its address goes into m_rows, whose order is the row order.
 * Reading walks the cells from the row's start, so the packing code and CellBytes() must agree on
 * tags and sizes. Replaced and removed rows leave their bytes behind until reset() frees the
 * blocks.
 */
#include "store/RowStore.h"

#include "store/Sqlite.h"

#include <sqlite3.h>

#include <cstring>

namespace kestrova {

namespace {

constexpr size_t kBlockBytes = 1 << 20;

enum Tag : char { tagNull = 0, tagInteger = 1, tagFloat = 2, tagText = 3, tagBlob = 4 };

template <class T> void Put(std::vector<char>& out, const T& value) {
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

void PutBytes(std::vector<char>& out, Tag tag, const void* data, size_t bytes) {
    out.push_back(tag);
    Put(out, quint32(bytes));
    const size_t at = out.size();
    out.resize(at + bytes);
    // SQLite hands out a null pointer for an empty blob, and memcpy must not get one even for zero
    // bytes.
    if (bytes > 0)
        std::memcpy(out.data() + at, data, bytes);
}

// Copies the value out because cells follow one another unpadded: after a one-byte tag a number is
// seldom aligned, so reading through a cast pointer would be undefined.
template <class T> T Get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Bytes taken by the cell at `at`, tag included.
size_t CellBytes(const char* at) {
    switch (*at) {
    case tagInteger:
    case tagFloat:
        return 1 + 8;
    case tagText:
    case tagBlob:
        // The text "abc" takes 1 + 4 + 3 = 8 bytes.
        return 1 + 4 + Get<quint32>(at + 1);
    default:
        return 1;
    }
}

}  // namespace

void RowStore::reset(int columns) {
    m_columns = columns;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_blocks.clear();
    // The old address points into a freed block; with zero bytes left, the next row makes
    // allocate() start a new one.
    m_free = nullptr;
    m_freeBytes = 0;
}

char* RowStore::allocate(size_t bytes) {
    if (bytes > m_freeBytes) {
        const size_t blockBytes = bytes > kBlockBytes / 4 ? bytes : kBlockBytes;
        // Growing m_blocks moves the owning pointers, not the blocks, so the addresses in m_rows
        // stay valid.
        m_blocks.emplace_back(new char[blockBytes]);
        if (blockBytes == bytes)  // an outsized row gets a block of its own; keep filling the current one
            return m_blocks.back().get();
        // The tail of the previous block is given up. It is under 256 KiB, since a larger request
        // would have taken its own block above.
        m_free = m_blocks.back().get();
        m_freeBytes = blockBytes;
    }
    char* at = m_free;
    m_free += bytes;
    m_freeBytes -= bytes;
    return at;
}

// The statement must stand on a row, that is, its last step() returned true.
const char* RowStore::packFrom(const Statement& statement) {
    sqlite3_stmt* stmt = statement.handle();
    m_scratch.clear();
    for (int c = 0; c < m_columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
            m_scratch.push_back(tagInteger);
            Put(m_scratch, qint64(sqlite3_column_int64(stmt, c)));
            break;
        case SQLITE_FLOAT:
            m_scratch.push_back(tagFloat);
            Put(m_scratch, sqlite3_column_double(stmt, c));
            break;
        case SQLITE_TEXT: {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            // The length is asked for after the text, because fetching the text may convert it to
            // UTF-8 and change the byte count.
            PutBytes(m_scratch, tagText, text, size_t(sqlite3_column_bytes(stmt, c)));
            break;
        }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_column_blob(stmt, c);
            PutBytes(m_scratch, tagBlob, blob, size_t(sqlite3_column_bytes(stmt, c)));
            break;
        }
        default:
            m_scratch.push_back(tagNull);
            break;
        }
    }
    char* at = allocate(m_scratch.size());
    std::memcpy(at, m_scratch.data(), m_scratch.size());
    return at;
}

void RowStore::appendFrom(const Statement& statement) {
    m_rows.push_back(packFrom(statement));
}

void RowStore::replaceFrom(int row, const Statement& statement) {
    m_rows[size_t(row)] = packFrom(statement);
}

const char* RowStore::pack(const std::vector<QVariant>& values) {
    m_scratch.clear();
    for (int c = 0; c < m_columns; ++c) {
        // at() throws when fewer than m_columns values are given, before m_rows is touched;
        // surplus values are ignored.
        const QVariant& value = values.at(size_t(c));
        if (value.isNull()) {
            m_scratch.push_back(tagNull);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            m_scratch.push_back(tagInteger);
            Put(m_scratch, qint64(value.toLongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            m_scratch.push_back(tagFloat);
            Put(m_scratch, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            PutBytes(m_scratch, tagBlob, bytes.constData(), size_t(bytes.size()));
            break;
        }
        // Any other type is kept as its string form and reads back as a QString.
        default: {
            const QByteArray text = value.toString().toUtf8();
            PutBytes(m_scratch, tagText, text.constData(), size_t(text.size()));
            break;
        }
        }
    }
    char* at = allocate(m_scratch.size());
    std::memcpy(at, m_scratch.data(), m_scratch.size());
    return at;
}

void RowStore::append(const std::vector<QVariant>& values) {
    m_rows.push_back(pack(values));
}

void RowStore::replace(int row, const std::vector<QVariant>& values) {
    m_rows[size_t(row)] = pack(values);
}

void RowStore::remove(int row) {
    // Only the address goes, as the block is shared with other rows; later rows move down by one
    // index.
    m_rows.erase(m_rows.begin() + row);
}

QVariant RowStore::value(int row, int column) const {
    const char* at = m_rows[size_t(row)];
    // Cells vary in size, so column 2 is found by stepping over cells 0 and 1. Nothing stops the
    // walk at the row's end: column must be below m_columns.
    for (int c = 0; c < column; ++c)
        at += CellBytes(at);
    switch (*at) {
    case tagInteger:
        return QVariant(qlonglong(Get<qint64>(at + 1)));
    case tagFloat:
        return QVariant(Get<double>(at + 1));
    case tagText:
        // The bytes start at 5, after the tag and the four-byte length; the result is a copy that
        // outlives the block.
        return QVariant(QString::fromUtf8(at + 5, qsizetype(Get<quint32>(at + 1))));
    case tagBlob:
        return QVariant(QByteArray(at + 5, qsizetype(Get<quint32>(at + 1))));
    default:
        return QVariant();
    }
}

std::vector<QVariant> RowStore::values(int row) const {
    std::vector<QVariant> result;
    result.reserve(size_t(m_columns));
    for (int c = 0; c < m_columns; ++c)
        result.push_back(value(row, c));
    return result;
}

}  // namespace kestrova
