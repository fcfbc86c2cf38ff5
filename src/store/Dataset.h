#pragma once

#include "store/RowStore.h"
#include "store/Sqlite.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <vector>

namespace kestrova {

enum class FieldType { Text, Integer, AutoIncrement, Float, Boolean, DateTime, Blob };

// One column of an open dataset: where it comes from, its type, and how a grid shows it.
class Field {
public:
    const QString& fieldName() const { return m_name; }
    FieldType dataType() const { return m_type; }
    int size() const { return m_size; }  // declared length of a text column, else 0
    bool isAutoIncrement() const { return m_type == FieldType::AutoIncrement; }
    bool isNumeric() const;
    // Only numeric and date-time fields take a display format.
    bool takesDisplayFormat() const;
    bool readOnly() const { return m_origin.isEmpty() || isAutoIncrement(); }

    const QString& displayLabel() const { return m_label; }
    void setDisplayLabel(const QString& label) { m_label = label; }
    int displayWidth() const { return m_width; }  // in characters
    void setDisplayWidth(int width) { m_width = width; }
    const QString& displayFormat() const { return m_format; }
    void setDisplayFormat(const QString& format) { m_format = format; }

private:
    friend class Dataset;
    QString m_name;
    QString m_origin;  // column of the base table; empty for an expression
    FieldType m_type = FieldType::Text;
    int m_size = 0;
    QString m_label;
    int m_width = 0;
    QString m_format;
};

// An open query's rows held in memory in statement order, with a current row, that writes edits, appends
// and deletes through to the one base table the query selects from. Values written always go to the store
// as bound parameters. GUI thread only.
//
// Notifications: afterOpen/afterScroll/afterPost/afterCancel/afterClose are the handlers' events and are
// always raised. The remaining signals are for attached controls (the grid model) and are held back while
// controls are disabled; the last enableControls() catches them up: the changed rows one by one, or one
// dataReset when rows were added or removed or the whole set changed.
class Dataset : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };

    struct Bookmark {
        quint64 serial = 0;  // 0: no bookmark
    };

    explicit Dataset(Connection& connection, QObject* parent = nullptr);
    ~Dataset() override;

    Connection& connection() const { return m_connection; }

    // Replacing the statement closes an open dataset.
    void setSql(const QString& sql);
    const QString& sql() const { return m_sql; }

    // Runs the statement and holds its rows; on failure the dataset stays closed and the store's error raises.
    void open();
    // An edit or insert in progress is discarded.
    void close();
    bool active() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    // Runs the unchanged statement again in place (fields and their labels kept) and ends on the first row.
    void requery();

    // Rows held (an appended row that is not yet posted counts).
    int recordCount() const { return m_rows.size(); }
    // 1-based position of the current row; -1 when there are no rows.
    int recNo() const { return m_current < 0 ? -1 : m_current + 1; }
    int currentIndex() const { return m_current; }
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool isEmpty() const { return m_rows.size() == 0; }

    // Moving away from a row being edited posts it first (an untouched appended row is cancelled).
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int index);
    // Makes the first row whose "fid" equals `fid` current; false (position unchanged) when none. Constant time.
    bool locate(qint64 fid);

    Bookmark bookmark() const;
    // Returns to a bookmarked row; a bookmark whose row is gone is ignored.
    void gotoBookmark(const Bookmark& mark);

    // Ends an edit or insert in progress: posts it (an untouched appended row is cancelled instead). A refusal
    // raises and leaves the row in its edit state. Nothing happens in browse state.
    void checkBrowseMode();

    void edit();
    void append();
    // Writes the edit or the appended row to the store. A refusal raises with the store's message and leaves
    // the row in its edit state for cancel().
    void post();
    void cancel();
    // Deletes the current row from the store and the dataset.
    void remove();

    int fieldCount() const { return int(m_fields.size()); }
    Field& fieldDef(int index) { return m_fields.at(size_t(index)); }
    const Field& fieldDef(int index) const { return m_fields.at(size_t(index)); }
    // Index of the field named `name` ignoring A-Z case, -1 when none.
    int fieldIndex(const QString& name) const;
    // As fieldIndex, raising when there is no such field.
    int fieldByName(const QString& name) const;

    // Values of the current row (the edit buffer while editing). NULL is an invalid QVariant.
    QVariant value(int field) const;
    bool isNull(int field) const { return value(field).isNull(); }
    QString asString(int field) const;
    // NULL reads as 0; text that is no integer raises.
    qint64 asInteger(int field) const;
    QVariant valueAt(int row, int field) const;
    QString displayText(int row, int field) const;

    // Writing needs the edit or insert state. Text is converted to the field's type; text an integer field
    // cannot take raises, and an integer field takes blank text as NULL.
    void setAsString(int field, const QString& text);
    void setAsInteger(int field, qint64 number);
    void setNull(int field);
    bool modified() const { return m_modified; }

    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }
    // True while enableControls() reports what happened meanwhile. Such a catch-up comes after every row of a
    // check run, so a control may put off costly work for it until the next turn of the event loop.
    bool catchingUp() const { return m_catchingUp; }

    // Tells attached controls that labels, widths or formats changed.
    void notifyFieldLayoutChanged();

signals:
    void afterOpen();
    void afterClose();
    void afterScroll();
    void afterPost();
    void afterCancel();

    void dataReset();
    void rowChanged(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void currentMoved(int row);
    void fieldLayoutChanged();

private:
    void loadRows(Statement& query);
    void describeFields(Statement& query);
    void findUpdateKey();
    void checkWritable() const;
    void checkEditing() const;
    void setBufferValue(int field, const QVariant& value);
    void setCurrent(int index);
    int indexOfSerial(quint64 serial) const;
    void invalidateFidIndex() { m_fidIndexValid = false; }
    void removeRowAt(int row);
    void storeRow(int row, const std::vector<QVariant>& values);
    void storeRowFrom(int row, const Statement& statement);
    void noteFid(int row, const QVariant& after);
    std::vector<QVariant> rowValues(int row) const;
    QVariant normalised(int field, QVariant value) const;
    QString whereKey(const std::vector<QVariant>& original, std::vector<QVariant>& params) const;
    bool postInsert();
    Statement& cachedStatement(const QString& sql);
    void run(const QString& sql, const std::vector<QVariant>& params);
    void postEdit();

    void emitControls(void (Dataset::*signal)(int), int row);
    void resetControls();

    Connection& m_connection;
    QString m_sql;
    State m_state = State::Inactive;

    std::vector<Field> m_fields;
    QString m_baseTable;
    std::vector<int> m_keyFields;

    RowStore m_rows;
    // One per row; serials rise with row order (loading and appending add at the end), so a bookmark finds
    // its row by binary search.
    std::vector<quint64> m_serials;
    quint64 m_nextSerial = 1;

    int m_current = -1;
    bool m_eof = true;
    bool m_bof = true;

    std::vector<QVariant> m_buffer;
    std::vector<bool> m_assigned;
    bool m_modified = false;

    int m_fidField = -1;
    mutable QHash<qint64, int> m_fidIndex;
    mutable bool m_fidIndexValid = false;

    // Write statements of this opening, prepared once (see cachedStatement()).
    std::map<QString, std::unique_ptr<Statement>> m_statements;
    QHash<QByteArray, QString> m_insertSql;  // by the set of assigned fields, one flag per field
    QString m_rereadSql;

    int m_disableCount = 0;
    bool m_catchingUp = false;
    // What the attached controls missed while disabled.
    static constexpr size_t kMaxHeldRows = 64;
    std::vector<int> m_heldRows;
    bool m_heldStructural = false;
    bool m_heldMove = false;
};

}  // namespace kestrova
