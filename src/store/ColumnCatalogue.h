#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace kestrova {

class Dataset;

// Stored values of a column's kind; the create statement maps each to a column type.
enum class ColumnKind : std::uint8_t {
    Text = 1,
    Integer = 3,
    Float = 6,
    DateTime = 11,
    AutoIncrement = 14,
    WideText = 24,
};

// One row of the channel table's column catalogue.
struct TcdsField {
    const char* FieldName;
    ColumnKind DataType;
    std::int32_t Size;  // maximum length in characters of a text column, else 0
    const char16_t* DisplayLabel;
    std::int32_t DisplayWidth;  // in characters
    const char* DisplayFormat;  // empty: none
};

inline constexpr int kChannelColumnCount = 11;

// The columns of RecData in table order; also the order of `Select *` results and of the grid.
extern const std::array<TcdsField, kChannelColumnCount> ChannelColumns;

// Indexes into ChannelColumns, for readers of a `Select *` row.
enum ChannelColumn : int {
    colID,
    colGroup,
    colChannel,
    colUrl,
    colResult,
    colVWidth,
    colVHeight,
    colConnect,
    colSpeed,
    colRemark,
    colThread
};

// The results fResult holds: 0 stands for NULL (never checked, or reset), 1 OK, 2 NG, 3 TO.
enum StoredResult : int { resultNull = 0, resultOK = 1, resultNG = 2, resultTO = 3 };

// Text stored in fResult, indexed by StoredResult. Index 0 stands for NULL; its text is never stored.
extern const std::array<const char*, 4> ResultCode;

// Index (0..10) of the first catalogue row whose FieldName equals `name` ignoring A-Z case; -1 when none.
int FindColumn(const QString& name);

// Dresses the fields of a freshly opened dataset from the catalogue. Lookup goes by each field's current
// display label, so a second application over the same fields (now labelled in Chinese) changes nothing.
void ApplyColumnLabels(Dataset& dataset);

}  // namespace kestrova
