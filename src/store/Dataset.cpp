/*
 * Runs a query, keeps its rows in memory with one of them current, and writes edits back to the
 * single table they came from. Opening describes the fields, picks the key for writing back and
 * loads the rows; navigation settles a pending edit before it moves. Edits collect in m_buffer
 * until post sends them to the store and then to m_rows, or cancel drops them. m_rows and
 * m_serials run in parallel and must grow and shrink together. Signals to attached controls are
 * held back while controls are disabled; the after signals are sent regardless.
 */
#include "store/Dataset.h"

#include "common/TextUtil.h"
#include "store/Dialect.h"
#include "store/StatementLog.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <limits>

namespace kestrova {

namespace {

// Quotes a name for use in SQL, doubling quotes inside it, so that names with spaces or reserved
// words work as table and column names.
QString QuoteIdentifier(const QString& name) {
    QString doubled = name;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// Derives the field type from the declared column type by looking for parts of words, so the order
// of the tests decides. "varchar(255)" becomes Text with size 255, while "NUMERIC(10,2)" matches
// none of the words and ends as Float with size 0. A column without a declared type, such as an
// expression, is Text.
FieldType TypeFromDeclaration(const QString& declared, int* size) {
    const QString type = declared.toUpper();
    *size = 0;
    if (type.isEmpty())
        return FieldType::Text;
    if (type.contains(QLatin1String("BIT")) || type.contains(QLatin1String("BOOL")))
        return FieldType::Boolean;
    if (type.contains(QLatin1String("DATE")) || type.contains(QLatin1String("TIME")))
        return FieldType::DateTime;
    if (type.contains(QLatin1String("INT")))
        return FieldType::Integer;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("TEXT")) ||
        type.contains(QLatin1String("CLOB"))) {
        static const QRegularExpression length(QStringLiteral(R"(\(\s*(\d+)\s*\))"));
        const QRegularExpressionMatch match = length.match(type);
        if (match.hasMatch())
            *size = match.captured(1).toInt();
        return FieldType::Text;
    }
    if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) ||
        type.contains(QLatin1String("DOUB")))
        return FieldType::Float;
    if (type.contains(QLatin1String("BLOB")))
        return FieldType::Blob;
    return FieldType::Float;  // SQLite's numeric affinity
}

int DefaultDisplayWidth(const Field& field) {
    switch (field.dataType()) {
    case FieldType::Text:
        // A text column declared without a length has size 0 and would otherwise get no width at
        // all.
        return field.size() > 0 ? field.size() : 20;
    case FieldType::Boolean:
        return 5;
    case FieldType::DateTime:
        return 18;
    default:
        return 10;
    }
}

}  // namespace

bool Field::isNumeric() const {
    return m_type == FieldType::Integer || m_type == FieldType::AutoIncrement || m_type == FieldType::Float;
}

bool Field::takesDisplayFormat() const {
    return isNumeric() || m_type == FieldType::DateTime;
}

Dataset::Dataset(Connection& connection, QObject* parent) : QObject(parent), m_connection(connection) {}

Dataset::~Dataset() = default;

// Closing drops an edit in progress without posting it, so a caller that wants to keep the edit
// must post first. The new text runs at the next open.
void Dataset::setSql(const QString& sql) {
    if (active())
        close();
    m_sql = sql;
}

// The order of the steps matters: findUpdateKey needs the base table and the origins found by
// describeFields, and loadRows needs the field count. The state turns to Browse only once the rows
// are in, so an exception on the way leaves the dataset inactive.
void Dataset::open() {
    if (active())
        return;
    LogStatement(m_sql);
    Statement query(m_connection.handle(), ToSqliteDialect(m_sql));
    describeFields(query);
    findUpdateKey();
    loadRows(query);
    m_state = State::Browse;
    // -1 stands for no current row. An empty result is at its beginning and its end at once.
    m_current = m_rows.size() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_rows.size() == 0;
    resetControls();
    emit afterOpen();
    emit afterScroll();
}

void Dataset::close() {
    if (!active())
        return;
    // The state changes first, so that slots called by the signals below already find a closed
    // dataset.
    m_state = State::Inactive;
    m_fields.clear();
    m_keyFields.clear();
    m_baseTable.clear();
    m_rows.reset(0);
    // The cached statements and their texts belong to the table of this opening; the next query
    // may have other columns.
    m_statements.clear();
    m_insertSql.clear();
    m_rereadSql.clear();
    m_serials.clear();
    m_serials.shrink_to_fit();
    m_current = -1;
    m_eof = m_bof = true;
    m_buffer.clear();
    m_assigned.clear();
    m_modified = false;
    m_fidField = -1;
    m_fidIndex.clear();
    m_fidIndexValid = false;
    resetControls();
    emit afterClose();
}

// Runs the same query again but keeps the field objects, so labels, widths and formats set since
// opening survive. The current row goes back to the first, and since the reloaded rows get new
// serials, bookmarks taken earlier no longer find a row.
void Dataset::requery() {
    if (!active()) {
        open();
        return;
    }
    // A pending edit is posted before the query is run, so that the new rows include it. If the
    // post raises, the old rows stay.
    checkBrowseMode();
    LogStatement(m_sql);
    Statement query(m_connection.handle(), ToSqliteDialect(m_sql));
    if (query.columnCount() != fieldCount()) {
        // The table changed shape under us: start again with fresh fields.
        close();
        open();
        return;
    }
    loadRows(query);
    m_current = m_rows.size() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_rows.size() == 0;
    resetControls();
    emit afterScroll();
}

// Builds the fields from the prepared query and finds out whether all its columns come from one
// table. One computed column or a second table is enough to leave m_baseTable empty, which makes
// the whole dataset read-only.
void Dataset::describeFields(Statement& query) {
    std::vector<Field> fields(size_t(query.columnCount()));
    QString table;
    bool singleTable = true;
    for (int i = 0; i < query.columnCount(); ++i) {
        Field& field = fields[size_t(i)];
        field.m_name = query.columnName(i);
        field.m_origin = query.columnOrigin(i);
        // The type is provisional: findUpdateKey may still turn an integer key into AutoIncrement.
        field.m_type = TypeFromDeclaration(query.columnDeclType(i), &field.m_size);
        field.m_label = field.m_name;
        const QString columnTable = query.columnTable(i);
        if (columnTable.isEmpty() || (!table.isEmpty() && columnTable.compare(table, Qt::CaseInsensitive) != 0))
            singleTable = false;
        else
            table = columnTable;
    }
    m_baseTable = singleTable ? table : QString();
    if (!singleTable) {
        for (Field& field : fields)
            field.m_origin.clear();  // nothing to write back to
    }
    // Widths depend on type and size, so they follow after both are known.
    for (Field& field : fields)
        field.m_width = DefaultDisplayWidth(field);
    m_fields = std::move(fields);
    m_fidField = fieldIndex(QStringLiteral("fid"));
    m_fidIndex.clear();
    m_fidIndexValid = false;
}

// Rows are written back by key: the table's primary key, else a unique index, else every column's old value.
void Dataset::findUpdateKey() {
    m_keyFields.clear();
    if (m_baseTable.isEmpty())
        return;
    // Keys are matched by the column's name in the table, not by its name in the result, so a
    // column renamed with AS still serves as key.
    auto fieldOfOrigin = [this](const QString& column) {
        for (int i = 0; i < fieldCount(); ++i) {
            if (m_fields[size_t(i)].m_origin.compare(column, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    };
    sqlite3* db = m_connection.handle();
    {
        Statement info(db, QStringLiteral("select name, type, pk from pragma_table_info(?) where pk > 0 order by pk"));
        info.bind(1, m_baseTable);
        std::vector<int> key;
        bool complete = true;
        int pkColumns = 0;
        QString pkType;
        while (info.step()) {
            ++pkColumns;
            pkType = info.column(1).toString();
            const int index = fieldOfOrigin(info.column(0).toString());
            // A key column that the query did not select makes the key unusable, because its old
            // value is unknown and the WHERE clause could not name one row.
            if (index < 0)
                complete = false;
            key.push_back(index);
        }
        // In SQLite a lone primary key column declared exactly INTEGER is the row id itself. The
        // comparison is for the whole word, so a key declared INT stays a plain Integer.
        if (pkColumns == 1 && pkType.compare(QLatin1String("integer"), Qt::CaseInsensitive) == 0 && key[0] >= 0)
            m_fields[size_t(key[0])].m_type = FieldType::AutoIncrement;  // an alias of the row id: store-assigned
        if (pkColumns > 0 && complete) {
            m_keyFields = key;
            return;
        }
    }
    {
        Statement indexes(db,
                          QStringLiteral("select name from pragma_index_list(?) where \"unique\" = 1 order by seq"));
        indexes.bind(1, m_baseTable);
        QStringList names;
        while (indexes.step())
            names.append(indexes.column(0).toString());
        // The first unique index whose columns are all in the result wins. The names were
        // collected beforehand, so the inner query does not run while the list is still being
        // stepped.
        for (const QString& name : names) {
            Statement columns(db, QStringLiteral("select name from pragma_index_info(?) order by seqno"));
            columns.bind(1, name);
            std::vector<int> key;
            bool complete = true;
            while (columns.step()) {
                const int index = fieldOfOrigin(columns.column(0).toString());
                complete = complete && index >= 0;
                key.push_back(index);
            }
            if (complete && !key.empty()) {
                m_keyFields = key;
                return;
            }
        }
    }
    // With no usable key, each column takes part in the WHERE clause. Rows that are equal in all
    // selected columns cannot be told apart this way.
    for (int i = 0; i < fieldCount(); ++i) {
        if (!m_fields[size_t(i)].m_origin.isEmpty())
            m_keyFields.push_back(i);
    }
}

void Dataset::loadRows(Statement& query) {
    m_rows.reset(fieldCount());
    m_serials.clear();
    while (query.step()) {
        m_rows.appendFrom(query);
        // Serials come from a counter that loading does not restart, so within the dataset's life
        // a serial never passes to another row, and m_serials stays in ascending order.
        m_serials.push_back(m_nextSerial++);
    }
    // The buffer belonged to a row of the old set; its index would mean another row now.
    m_buffer.clear();
    m_assigned.clear();
    m_modified = false;
    invalidateFidIndex();
}

// ---- navigation ----

void Dataset::checkBrowseMode() {
    if (m_state == State::Edit || m_state == State::Insert) {
        if (m_state == State::Insert && !m_modified)
            cancel();
        else
            post();
    }
}

// Callers set m_bof and m_eof before this call, since slots run inside it and may read them. While
// controls are disabled currentMoved is held back, but afterScroll still goes out.
void Dataset::setCurrent(int index) {
    m_current = index;
    emitControls(&Dataset::currentMoved, index);
    emit afterScroll();
}

void Dataset::first() {
    if (!active())
        return;
    checkBrowseMode();
    m_bof = true;
    m_eof = m_rows.size() == 0;
    setCurrent(m_rows.size() > 0 ? 0 : -1);
}

void Dataset::last() {
    if (!active())
        return;
    checkBrowseMode();
    m_eof = true;
    m_bof = m_rows.size() == 0;
    // An empty set gives 0 - 1 = -1, the same mark for no row that first uses.
    setCurrent(m_rows.size() - 1);
}

void Dataset::next() {
    if (!active())
        return;
    checkBrowseMode();
    // Moving past the end only raises the flag: with 3 rows, next on row 2 stays on row 2, sets
    // m_eof and sends no signal. A loop that runs until the end therefore sees the last row once.
    if (m_current + 1 >= m_rows.size()) {
        m_eof = true;
        return;
    }
    m_bof = false;
    m_eof = false;
    setCurrent(m_current + 1);
}

void Dataset::prior() {
    if (!active())
        return;
    checkBrowseMode();
    // The mirror of next: row 0 stays current and only m_bof tells that the beginning was passed.
    if (m_current <= 0) {
        m_bof = true;
        return;
    }
    m_bof = false;
    m_eof = false;
    setCurrent(m_current - 1);
}

void Dataset::moveTo(int index) {
    if (!active() || index < 0 || index >= m_rows.size())
        return;
    // Moving to the current row is no move, so it neither posts a pending edit nor sends a signal.
    if (index == m_current)
        return;
    checkBrowseMode();
    if (index >= m_rows.size())  // an untouched appended row was cancelled on the way
        index = m_rows.size() - 1;
    m_bof = false;
    m_eof = false;
    if (index != m_current)
        setCurrent(index);
}

// Finds a row by its fid through a hash that is built on first use and then kept valid by noteFid
// and removeRowAt. Returns false without moving, and without settling a pending edit, when the fid
// is unknown or the query has no such field.
bool Dataset::locate(qint64 fid) {
    if (!active() || m_fidField < 0)
        return false;
    if (!m_fidIndexValid) {
        m_fidIndex.clear();
        m_fidIndex.reserve(m_rows.size());
        // Walk backwards so that the first row with a given fid wins.
        for (int row = m_rows.size() - 1; row >= 0; --row) {
            const QVariant cell = m_rows.value(row, m_fidField);
            if (!cell.isNull())
                m_fidIndex.insert(cell.toLongLong(), row);
        }
        m_fidIndexValid = true;
    }
    const auto found = m_fidIndex.constFind(fid);
    if (found == m_fidIndex.constEnd())
        return false;
    checkBrowseMode();
    // The edit has been settled by then, so the second pass rebuilds the index and finds nothing
    // pending.
    if (!m_fidIndexValid)  // the check above may have changed the rows
        return locate(fid);
    m_bof = m_eof = false;
    setCurrent(found.value());
    return true;
}

// A bookmark holds the row's serial instead of its index, so it still finds the row after others
// before it were removed. With no current row it is the default one, which gotoBookmark ignores.
Dataset::Bookmark Dataset::bookmark() const {
    if (m_current < 0)
        return {};
    return {m_serials[size_t(m_current)]};
}

int Dataset::indexOfSerial(quint64 serial) const {
    // Binary search works because serials are only added at the end, in rising order, and removals
    // leave the rest in order. For serials 4, 5, 7 a search for 6 stops at 7, which differs, and
    // gives -1.
    const auto found = std::lower_bound(m_serials.begin(), m_serials.end(), serial);
    if (found == m_serials.end() || *found != serial)
        return -1;
    return int(found - m_serials.begin());
}

void Dataset::gotoBookmark(const Bookmark& mark) {
    if (!active() || mark.serial == 0)
        return;
    const int row = indexOfSerial(mark.serial);
    // The marked row is gone, by removal or reload: the position stays where it is.
    if (row < 0)
        return;
    moveTo(row);
}

// ---- editing ----

void Dataset::checkWritable() const {
    if (!active())
        throw Error(QStringLiteral("Cannot perform this operation on a closed dataset"));
    // Without a base table there is no statement that could write the row back.
    if (m_baseTable.isEmpty())
        throw Error(QStringLiteral("Cannot modify a read-only dataset"));
}

void Dataset::checkEditing() const {
    if (m_state != State::Edit && m_state != State::Insert)
        throw Error(QStringLiteral("Dataset not in edit or insert mode"));
}

// Copies the current row into the buffer and leaves m_rows as it is, so that postEdit can still
// compare with the old values. Calling it during an edit or insert changes nothing; on an empty
// dataset it appends a row instead.
void Dataset::edit() {
    if (m_state == State::Edit || m_state == State::Insert)
        return;
    checkWritable();
    if (m_rows.size() == 0) {
        append();
        return;
    }
    m_buffer = rowValues(m_current);
    m_assigned.assign(m_fields.size(), false);
    m_modified = false;
    m_state = State::Edit;
}

void Dataset::append() {
    checkWritable();
    // This has to come before the buffer is filled, because it posts or cancels the previous row
    // and both clear the buffer.
    checkBrowseMode();
    const size_t width = m_fields.size();
    m_buffer.assign(width, QVariant());
    // An empty row takes its place at the end at once, so that controls can show it while it is
    // being filled. The store learns of it only in postInsert, and cancel takes it out again.
    m_rows.append(m_buffer);
    m_serials.push_back(m_nextSerial++);
    m_assigned.assign(width, false);
    m_modified = false;
    m_state = State::Insert;
    emitControls(&Dataset::rowInserted, m_rows.size() - 1);
    m_bof = m_eof = false;
    setCurrent(m_rows.size() - 1);
}

void Dataset::cancel() {
    if (m_state == State::Insert) {
        // The state leaves Insert before the row is removed, so that valueAt stops reading the
        // buffer for this index while the removal signals run.
        m_state = State::Browse;
        removeRowAt(m_current);
        // With 6 rows and the appended one at index 5, 5 rows remain and the current row becomes
        // 4. Cancelling the sole row gives -1.
        m_current = std::min(m_current, m_rows.size() - 1);
        m_eof = m_rows.size() == 0;
        emitControls(&Dataset::currentMoved, m_current);
    } else if (m_state == State::Edit) {
        m_state = State::Browse;
        // m_rows was never touched by the edit, so a repaint is all it takes to show the old
        // values again.
        emitControls(&Dataset::rowChanged, m_current);
    } else {
        return;
    }
    m_buffer.clear();
    m_assigned.clear();
    m_modified = false;
    emit afterCancel();
}

// Builds the WHERE clause from the old key values and adds them to the end of `params`. The values
// of the SET clause must already be in there, since its marks come first in the statement.
QString Dataset::whereKey(const std::vector<QVariant>& original, std::vector<QVariant>& params) const {
    QStringList terms;
    for (int field : m_keyFields) {
        // IS instead of = lets a null in the key match a null in the row; with = such a row would
        // never be found.
        terms.append(QuoteIdentifier(m_fields[size_t(field)].m_origin) + QStringLiteral(" IS ?"));
        params.push_back(original[size_t(field)]);
    }
    return terms.join(QStringLiteral(" AND "));
}

// Statements the dataset writes with are prepared once per dataset opening and reused row after row (an import
// posts thousands of rows); each is reset after use so that no read stays open on the file.
Statement& Dataset::cachedStatement(const QString& sql) {
    auto found = m_statements.find(sql);
    // The map owns each statement through a pointer, so a reference handed out stays good while
    // other statements are added, until close clears the map.
    if (found == m_statements.end())
        found = m_statements.emplace(sql, std::make_unique<Statement>(m_connection.handle(), sql)).first;
    return *found->second;
}

void Dataset::run(const QString& sql, const std::vector<QVariant>& params) {
    LogStatement(sql);
    Statement& statement = cachedStatement(sql);
    // The guard is set before the first bind, so that the statement is also reset when binding or
    // stepping raises and can be used again for the next row.
    const auto done = qScopeGuard([&] { statement.reset(); });
    for (size_t i = 0; i < params.size(); ++i)
        statement.bind(int(i) + 1, params[i]);
    // A write gives no rows; stepping to the end is what carries it out.
    while (statement.step()) {
    }
}

// Returns whether the row as stored went into the row store already (read back from the store); otherwise the
// caller stores the buffer.
bool Dataset::postInsert() {
    // One character per field tells which fields were given a value, and the whole serves as key
    // for the cached statement. In a view of all 11 channel columns with only fChannel and fUrl
    // set it is "00110000000", and the text is INSERT INTO "RecData" ("fChannel","fUrl") VALUES
    // (?,?).
    QByteArray assigned(fieldCount(), '0');
    std::vector<QVariant> params;
    for (int i = 0; i < fieldCount(); ++i) {
        // Fields never assigned are left out so that the store applies its defaults. A field set
        // to null counts as assigned and is written as NULL.
        if (!m_assigned[size_t(i)] || m_fields[size_t(i)].m_origin.isEmpty())
            continue;
        assigned[i] = '1';
        params.push_back(m_buffer[size_t(i)]);
    }
    QString& sql = m_insertSql[assigned];
    if (sql.isEmpty()) {
        QStringList columns;
        QStringList marks;
        for (int i = 0; i < fieldCount(); ++i) {
            if (!m_assigned[size_t(i)] || m_fields[size_t(i)].m_origin.isEmpty())
                continue;
            columns.append(QuoteIdentifier(m_fields[size_t(i)].m_origin));
            marks.append(QStringLiteral("?"));
        }
        const QString table = QuoteIdentifier(m_baseTable);
        // An INSERT with an empty column list is not valid SQL, so a row posted without any value
        // needs this form.
        sql = columns.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
    }
    run(sql, params);

    // Read the row back: the store fills in the auto-increment number and the column defaults.
    if (m_rereadSql.isEmpty()) {
        QStringList selected;
        // NULL holds the place of a field without a column, so that column numbers in the answer
        // equal field numbers.
        for (const Field& field : m_fields)
            selected.append(field.m_origin.isEmpty() ? QStringLiteral("NULL") : QuoteIdentifier(field.m_origin));
        m_rereadSql = QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?")
                          .arg(selected.join(QLatin1Char(',')), QuoteIdentifier(m_baseTable));
    }
    Statement& reread = cachedStatement(m_rereadSql);
    const auto done = qScopeGuard([&] { reread.reset(); });
    reread.bind(1, m_connection.lastInsertRowId());
    // The row cannot be read back; post then keeps the values of the buffer.
    if (!reread.step())
        return false;
    bool keepsOwnValues = false;  // a field the table does not hold was given a value: only the buffer has it
    for (int i = 0; i < fieldCount(); ++i) {
        if (m_fields[size_t(i)].m_origin.isEmpty() && !m_buffer[size_t(i)].isNull())
            keepsOwnValues = true;
    }
    if (!keepsOwnValues) {
        // Packed straight from the statement, as a row read with the view is: no round trip through QVariants.
        storeRowFrom(m_current, reread);
        return true;
    }
    // Merges what the store filled in into the buffer and leaves the values only the buffer has.
    // Returning false makes post store the merged row.
    for (int i = 0; i < fieldCount(); ++i) {
        if (!m_fields[size_t(i)].m_origin.isEmpty())
            m_buffer[size_t(i)] = normalised(i, reread.column(i));
    }
    return false;
}

void Dataset::postEdit() {
    const size_t width = m_fields.size();
    // Still the values from before the edit, since m_rows changes only after the UPDATE has
    // succeeded.
    const std::vector<QVariant> original = rowValues(m_current);
    QStringList assignments;
    std::vector<QVariant> params;
    for (size_t i = 0; i < width; ++i) {
        if (!m_assigned[i] || m_fields[i].m_origin.isEmpty())
            continue;
        const QVariant& now = m_buffer[i];
        // A field set to the value it already had is not written. Nulls are compared separately,
        // so that a change between null and an empty or zero value still counts.
        if (now.isNull() == original[i].isNull() && now == original[i])
            continue;
        assignments.append(QuoteIdentifier(m_fields[i].m_origin) + QStringLiteral("=?"));
        params.push_back(now);
    }
    if (assignments.isEmpty())
        return;
    // The key uses the old values, so editing the key column itself also finds the right row.
    const QString where = whereKey(original, params);
    run(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
            .arg(QuoteIdentifier(m_baseTable), assignments.join(QLatin1Char(',')), where),
        params);
    // No row matched the old key, so it was changed or deleted elsewhere. The exception leaves the
    // dataset in edit state with its buffer, and the caller decides between cancel and another
    // try.
    if (m_connection.changes() == 0)
        throw StoreError(QStringLiteral("Row cannot be located for updating. Some values may have been changed "
                                        "since it was last read."));
}

// The store is written first and the row in memory after it. If the store refuses, for example
// because of a duplicate, the state and the buffer stay as they were and the caller has to call
// cancel to get rid of the row, as the import does.
void Dataset::post() {
    checkEditing();
    if (m_state != State::Insert)
        postEdit();
    // An edit stores its buffer here. For an insert postInsert runs first, and the buffer is
    // stored only when it did not store the row itself.
    if (m_state != State::Insert || !postInsert())
        storeRow(m_current, m_buffer);
    m_state = State::Browse;
    m_buffer.clear();
    m_assigned.clear();
    m_modified = false;
    emitControls(&Dataset::rowChanged, m_current);
    emit afterPost();
}

void Dataset::storeRow(int row, const std::vector<QVariant>& values) {
    if (m_fidField >= 0)
        noteFid(row, values[size_t(m_fidField)]);
    m_rows.replace(row, values);
}

void Dataset::storeRowFrom(int row, const Statement& statement) {
    if (m_fidField >= 0)
        noteFid(row, statement.column(m_fidField));
    m_rows.replaceFrom(row, statement);
}

// Before row `row` takes `after` as its fid. Keeps the fid index valid across the common writes (a claim, a
// stored result, an appended row): the scheduler locates once per probe and must not pay a rebuild each time.
void Dataset::noteFid(int row, const QVariant& after) {
    if (m_fidIndexValid) {
        const QVariant before = m_rows.value(row, m_fidField);
        if (before.isNull() != after.isNull() || before != after) {
            // The usual case after an append: the last row had no fid and receives one. An entry
            // already present belongs to an earlier row and is kept, the same choice a rebuild
            // makes.
            if (row == m_rows.size() - 1 && before.isNull() && !after.isNull()) {
                if (!m_fidIndex.contains(after.toLongLong()))
                    m_fidIndex.insert(after.toLongLong(), row);
            } else {
                // Any other change of a fid could uncover or hide a row with the same number, so
                // the index is rebuilt at the next locate.
                invalidateFidIndex();
            }
        }
    }
}

// Gives booleans in the form the set methods put into the buffer, so that postEdit compares like
// with like.
std::vector<QVariant> Dataset::rowValues(int row) const {
    std::vector<QVariant> values = m_rows.values(row);
    for (int i = 0; i < fieldCount(); ++i)
        values[size_t(i)] = normalised(i, std::move(values[size_t(i)]));
    return values;
}

void Dataset::removeRowAt(int row) {
    // Read before the removal, as the index entry can be found only by this number.
    const QVariant fid = m_fidField >= 0 ? m_rows.value(row, m_fidField) : QVariant();
    emitControls(&Dataset::rowAboutToBeRemoved, row);
    m_rows.remove(row);
    m_serials.erase(m_serials.begin() + row);
    // The size has already dropped: removing index 4 of 5 rows leaves 4, which equals the row.
    // Removing a row further up shifts the ones after it, and their entries in the index would
    // point one row too far.
    if (row == m_rows.size() && m_fidIndexValid && m_fidField >= 0) {
        // The last row went (a cancelled append): no other row moved.
        const auto found = fid.isNull() ? m_fidIndex.end() : m_fidIndex.find(fid.toLongLong());
        // The entry may belong to an earlier row with the same fid; then it has to stay.
        if (found != m_fidIndex.end() && found.value() == row)
            m_fidIndex.erase(found);
    } else {
        invalidateFidIndex();
    }
    emitControls(&Dataset::rowRemoved, row);
}

void Dataset::remove() {
    checkWritable();
    // An appended row is not in the store yet, so dropping it from memory is enough.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_rows.size() == 0)
        throw Error(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // The pending changes are discarded, since the row is found by its stored values and is about
    // to go anyway.
    if (m_state == State::Edit)
        cancel();
    const std::vector<QVariant> original = rowValues(m_current);
    std::vector<QVariant> params;
    const QString where = whereKey(original, params);
    run(QStringLiteral("DELETE FROM %1 WHERE %2").arg(QuoteIdentifier(m_baseTable), where), params);
    if (m_connection.changes() == 0)
        throw StoreError(QStringLiteral("Key value for this row was changed or deleted at the data store. "
                                        "The local row is now deleted."));
    removeRowAt(m_current);
    // The index stays and now means the row that moved up. Only when the last row went does it
    // step back: removing row 9 of 10 gives 8, removing the sole row gives -1.
    m_current = std::min(m_current, m_rows.size() - 1);
    m_eof = m_rows.size() == 0;
    m_bof = m_current <= 0;
    setCurrent(m_current);
}

// ---- field access ----

int Dataset::fieldIndex(const QString& name) const {
    for (int i = 0; i < fieldCount(); ++i) {
        if (SameTextAscii(m_fields[size_t(i)].m_name, name))
            return i;
    }
    return -1;
}

int Dataset::fieldByName(const QString& name) const {
    const int index = fieldIndex(name);
    if (index < 0)
        throw Error(QStringLiteral("Field '%1' not found").arg(name));
    return index;
}

// A row or field out of range gives null instead of raising, which also covers a current row of
// -1. The row being edited is read from the buffer, so controls show values that are not posted
// yet.
QVariant Dataset::valueAt(int row, int field) const {
    if (row < 0 || row >= m_rows.size() || field < 0 || field >= fieldCount())
        return QVariant();
    if (row == m_current && (m_state == State::Edit || m_state == State::Insert))
        return m_buffer[size_t(field)];
    return normalised(field, m_rows.value(row, field));
}

// Raises for a bad field number, but answers null when there is no current row.
QVariant Dataset::value(int field) const {
    if (field < 0 || field >= fieldCount())
        throw Error(QStringLiteral("Field index %1 out of range").arg(field));
    return valueAt(m_current, field);
}

QString Dataset::displayText(int row, int field) const {
    const QVariant cell = valueAt(row, field);
    if (cell.isNull())
        return QString();
    if (cell.typeId() == QMetaType::Bool)
        return cell.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return cell.toString();
}

QString Dataset::asString(int field) const {
    return displayText(m_current, field);
}

// Null counts as 0 and a float is rounded, so 2.6 gives 3. Text is trimmed before it is read: " 12
// " gives 12, while an empty text raises.
qint64 Dataset::asInteger(int field) const {
    const QVariant cell = value(field);
    if (cell.isNull())
        return 0;
    switch (cell.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Bool:
        return cell.toLongLong();
    case QMetaType::Double:
        return qRound64(cell.toDouble());
    default: {
        bool ok = false;
        const qint64 number = Trim(cell.toString()).toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' is not a valid integer value").arg(cell.toString()));
        return number;
    }
    }
}

// SQLite has no boolean storage and keeps such values as numbers. Any number other than 0 becomes
// true; null stays null.
QVariant Dataset::normalised(int field, QVariant value) const {
    if (!value.isNull() && m_fields[size_t(field)].m_type == FieldType::Boolean)
        return QVariant(value.toLongLong() != 0);
    return value;
}

// Every set method ends here, so the state, the field number and the text length are checked in
// one place. Nothing reaches the store before post.
void Dataset::setBufferValue(int field, const QVariant& value) {
    checkEditing();
    if (field < 0 || field >= fieldCount())
        throw Error(QStringLiteral("Field index %1 out of range").arg(field));
    if (value.typeId() == QMetaType::QString && value.toString().size() > kMaxTextLength)
        throw Error(QStringLiteral("The text for %1 holds %2 characters, at most %3 are taken")
                        .arg(m_fields[size_t(field)].m_name)
                        .arg(value.toString().size())
                        .arg(kMaxTextLength));
    m_buffer[size_t(field)] = value;
    // Set for null as well: this is how post tells a field deliberately emptied from one never
    // touched.
    m_assigned[size_t(field)] = true;
    m_modified = true;
    emitControls(&Dataset::rowChanged, m_current);
}

// Turns text into the value the field's type calls for, or raises and leaves the buffer unchanged.
// Blank text means null for numbers and booleans.
void Dataset::setAsString(int field, const QString& text) {
    checkEditing();
    const Field& def = fieldDef(field);
    switch (def.m_type) {
    case FieldType::Integer:
    case FieldType::AutoIncrement: {
        const QString trimmed = Trim(text);
        if (trimmed.isEmpty()) {
            setBufferValue(field, QVariant());
            return;
        }
        bool ok = false;
        const qint64 number = trimmed.toLongLong(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
        // Integer columns take 32-bit values only, though they are held in 64 bits: "2147483647"
        // is accepted and "2147483648" is refused.
        if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
            throw Error(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is -2147483648 "
                                       "to 2147483647")
                            .arg(trimmed, def.m_name));
        setBufferValue(field, QVariant(qlonglong(number)));
        return;
    }
    case FieldType::Float: {
        const QString trimmed = Trim(text);
        if (trimmed.isEmpty()) {
            setBufferValue(field, QVariant());
            return;
        }
        bool ok = false;
        const double number = trimmed.toDouble(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' is not a valid floating point value").arg(text));
        setBufferValue(field, QVariant(number));
        return;
    }
    case FieldType::Boolean: {
        const QString word = LowerAscii(Trim(text));
        if (word.isEmpty())
            setBufferValue(field, QVariant());
        else if (word == QLatin1String("true") || word == QLatin1String("t") || word == QLatin1String("yes") ||
                 word == QLatin1String("1"))
            setBufferValue(field, QVariant(true));
        else if (word == QLatin1String("false") || word == QLatin1String("f") || word == QLatin1String("no") ||
                 word == QLatin1String("0"))
            setBufferValue(field, QVariant(false));
        else
            throw Error(QStringLiteral("'%1' is not a valid boolean value").arg(text));
        return;
    }
    default:
        // Text, dates and blobs go in as they stand, untrimmed; only the length limit of
        // setBufferValue applies.
        setBufferValue(field, QVariant(text));
        return;
    }
}

void Dataset::setAsInteger(int field, qint64 number) {
    checkEditing();
    switch (fieldDef(field).m_type) {
    case FieldType::Text:
        setBufferValue(field, QVariant(QString::number(number)));
        return;
    case FieldType::Boolean:
        setBufferValue(field, QVariant(number != 0));
        return;
    case FieldType::Float:
        setBufferValue(field, QVariant(double(number)));
        return;
    default:
        setBufferValue(field, QVariant(qlonglong(number)));
        return;
    }
}

void Dataset::setNull(int field) {
    setBufferValue(field, QVariant());
}

// ---- attached controls ----

void Dataset::disableControls() {
    ++m_disableCount;
}

void Dataset::enableControls() {
    // A surplus call is ignored, so the count never goes below zero.
    if (m_disableCount == 0)
        return;
    if (--m_disableCount > 0)
        return;
    // Catch the controls up with what happened meanwhile: a full refresh only when rows came, went or the
    // whole set changed; otherwise just the rows that changed (a check run edits one row at a time).
    const bool structural = m_heldStructural || m_heldRows.size() > kMaxHeldRows;
    const std::vector<int> rows = std::move(m_heldRows);
    const bool moved = m_heldMove;
    // The held changes are copied and cleared before any signal goes out, so that a slot which
    // suspends the controls again starts with an empty list.
    m_heldRows.clear();
    m_heldStructural = false;
    m_heldMove = false;
    if (structural) {
        emit dataReset();
        emit currentMoved(m_current);
        return;
    }
    m_catchingUp = true;
    const auto done = qScopeGuard([this] { m_catchingUp = false; });
    for (int row : rows)
        emit rowChanged(row);
    if (moved)
        emit currentMoved(m_current);
}

// Sends a signal to the controls or, while they are disabled, notes what enableControls has to
// make up for: changed rows by index, a move as a single flag, and rows that came or went as a
// full refresh.
void Dataset::emitControls(void (Dataset::*signal)(int), int row) {
    if (m_disableCount == 0) {
        emit(this->*signal)(row);
        return;
    }
    if (signal == &Dataset::rowChanged) {
        // Past a handful of rows a full refresh is cheaper, and collecting more would cost per row.
        if (m_heldStructural)
            return;
        // A row changed several times, as by one set call per field, is listed once.
        if (std::find(m_heldRows.begin(), m_heldRows.end(), row) == m_heldRows.end())
            m_heldRows.push_back(row);
        if (m_heldRows.size() > kMaxHeldRows) {
            m_heldStructural = true;
            m_heldRows.clear();
        }
    } else if (signal == &Dataset::currentMoved) {
        m_heldMove = true;
    } else {
        // Insertions and removals shift row numbers, so the indexes collected so far would no
        // longer be reliable.
        m_heldStructural = true;
        m_heldRows.clear();
    }
}

void Dataset::resetControls() {
    if (m_disableCount == 0) {
        emit dataReset();
        emit currentMoved(m_current);
        return;
    }
    // Held rows need no clearing here, because the flag makes enableControls ignore them.
    m_heldStructural = true;
}

void Dataset::notifyFieldLayoutChanged() {
    // Unlike the row signals, this one is not kept for enableControls: it goes out now or not at
    // all.
    if (m_disableCount == 0)
        emit fieldLayoutChanged();
}

}  // namespace kestrova
