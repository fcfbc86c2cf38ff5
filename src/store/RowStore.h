#pragma once

#include <QVariant>

#include <memory>
#include <vector>

namespace kestrova {

class Statement;

// The rows of an open dataset, each packed into one run of bytes (a tag per cell, then the value: 64-bit
// integer, double, or length-prefixed UTF-8 text or bytes) in large blocks, so holding 100,000 rows costs a
// few allocations instead of one per text cell. Cells are turned into QVariants only when read.
// Rows keep their order; replacing a row packs it anew at the end and leaves the old bytes until clear().
class RowStore {
public:
    explicit RowStore(int columns = 0) : m_columns(columns) {}

    void reset(int columns);
    int columns() const { return m_columns; }
    int size() const { return int(m_rows.size()); }

    // Packs the statement's current row.
    void appendFrom(const Statement& statement);
    void replaceFrom(int row, const Statement& statement);
    void append(const std::vector<QVariant>& values);
    void replace(int row, const std::vector<QVariant>& values);
    void remove(int row);

    QVariant value(int row, int column) const;
    std::vector<QVariant> values(int row) const;
    void reserve(int rows) { m_rows.reserve(size_t(rows)); }

private:
    char* allocate(size_t bytes);
    const char* pack(const std::vector<QVariant>& values);
    const char* packFrom(const Statement& statement);

    int m_columns = 0;
    std::vector<const char*> m_rows;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    size_t m_freeBytes = 0;
    std::vector<char> m_scratch;
};

}  // namespace kestrova
