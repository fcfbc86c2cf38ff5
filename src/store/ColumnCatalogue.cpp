/*
 * Holds the fixed description of the channel table's columns and uses it to give an opened dataset
 * its captions, widths and formats. ApplyColumnLabels walks the dataset's fields, looks each one
 * up with FindColumn and copies the matching row's display settings, then announces the new layout
 * once at the end.
 */
#include "store/ColumnCatalogue.h"

#include "common/TextUtil.h"
#include "store/Dataset.h"

namespace kestrova {

// Row order must stay in step with the ChannelColumn enum, whose values index this array: colUrl
// is 3, and row 3 is fUrl.
const std::array<TcdsField, kChannelColumnCount> ChannelColumns = {{
    {"fID", ColumnKind::AutoIncrement, 0, u"序号", 5, ""},
    {"fGroup", ColumnKind::WideText, 16, u"分类名", 8, ""},
    {"fChannel", ColumnKind::WideText, 32, u"频道名", 16, ""},
    {"fUrl", ColumnKind::WideText, 255, u"地址链接", 32, ""},
    {"fResult", ColumnKind::Text, 4, u"检查", 4, ""},
    {"fVWidth", ColumnKind::Integer, 0, u"宽度", 4, ""},
    {"fVHeight", ColumnKind::Integer, 0, u"高度", 4, ""},
    {"fConnect", ColumnKind::Integer, 0, u"连接", 5, ""},
    {"fSpeed", ColumnKind::Integer, 0, u"速度", 5, ""},
    {"fRemark", ColumnKind::Text, 128, u"备注", 20, ""},
    {"fThread", ColumnKind::Integer, 0, u"线程", 5, ""},
}};

const std::array<const char*, 4> ResultCode = {{"", "OK", "NG", "TO"}};

int FindColumn(const QString& name) {
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < kChannelColumnCount; ++i) {
        if (SameTextAscii(name, QLatin1String(ChannelColumns[i].FieldName)))
            return i;
    }
    return -1;
}

void ApplyColumnLabels(Dataset& dataset) {
    for (int i = 0; i < dataset.fieldCount(); ++i) {
        Field& field = dataset.fieldDef(i);
        const int row = FindColumn(field.displayLabel());
        // A field outside the catalogue, such as a computed column, keeps its own label and width.
        if (row < 0)
            continue;
        const TcdsField& column = ChannelColumns[row];
        field.setDisplayLabel(QString::fromUtf16(column.DisplayLabel));
        field.setDisplayWidth(column.DisplayWidth);
        const QString format = QString::fromUtf8(column.DisplayFormat);
        // Every row's format is empty at present, so no field gets one from here.
        if (!format.isEmpty() && field.takesDisplayFormat())
            field.setDisplayFormat(format);
    }
    dataset.notifyFieldLayoutChanged();
}

}  // namespace kestrova
