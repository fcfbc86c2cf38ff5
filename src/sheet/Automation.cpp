/*
 * Turns calls by member name into Dispatch invocations, finds the spreadsheet application to call,
 * turns its answers into text and gathers cells into blocks. The search hands back a counted
 * reference; get, put and call pass through one null check to the Dispatch behind it, and a
 * QVariant answer may carry a further reference. Copies of a reference share one Dispatch. The
 * cell buffer makes no object calls: put() fills sorted maps and blocks() reads them without
 * emptying them, so cells come out again until clear().
 */
#include "sheet/Automation.h"

#include "common/Error.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace kestrova {

const std::array<const char*, 3> kSpreadsheetAutomationNames = {"Excel.Application", "ET.Application",
                                                                "KET.Application"};

// Also stops a call made after release(), which leaves the reference empty.
Dispatch& AutoObject::object(const QString& member) const {
    if (!m_object)
        throw Error(QStringLiteral("Object required: '%1' called on no object").arg(member));
    return *m_object;
}

QVariant AutoObject::get(const QString& member, const QVariantList& args) const {
    return object(member).invoke(member, InvokeKind::PropertyGet, args);
}

void AutoObject::put(const QString& member, const QVariantList& args, const QVariant& value) const {
    QVariantList all = args;
    all.append(value);
    object(member).invoke(member, InvokeKind::PropertyPut, all);
}

QVariant AutoObject::call(const QString& member, const QVariantList& args) const {
    return object(member).invoke(member, InvokeKind::Method, args);
}

namespace {

// Both tests are needed: a QVariant can be of type AutoObject and still hold an empty reference.
AutoObject RequireObject(const QString& member, const QVariant& answer) {
    if (!AutoObject::isObject(answer) || AutoObject::fromVariant(answer).isNull())
        throw Error(QStringLiteral("Object required: '%1' answered with no object").arg(member));
    return AutoObject::fromVariant(answer);
}

}  // namespace

AutoObject AutoObject::getObject(const QString& member, const QVariantList& args) const {
    return RequireObject(member, get(member, args));
}

AutoObject AutoObject::callObject(const QString& member, const QVariantList& args) const {
    return RequireObject(member, call(member, args));
}

void AutoObject::release() {
    if (!m_object)
        return;
    // Moved out first, so this reference is empty even when flush() raises, while the local
    // pointer keeps the object alive until flush() ends.
    std::shared_ptr<Dispatch> object = std::move(m_object);
    object->flush();
}

QVariant AutoObject::toVariant() const {
    return QVariant::fromValue(*this);
}

bool AutoObject::isObject(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<AutoObject>();
}

AutoObject AutoObject::fromVariant(const QVariant& value) {
    return isObject(value) ? value.value<AutoObject>() : AutoObject();
}

namespace {

AutoObject FirstAnswering(AutomationProvider& provider, bool running) {
    for (const char* name : kSpreadsheetAutomationNames) {
        const QString progId = QString::fromLatin1(name);
        try {
            std::shared_ptr<Dispatch> object =
                running ? provider.getActiveObject(progId) : provider.createObject(progId);
            // An empty pointer moves on to the next name without a log entry.
            if (object)
                return AutoObject(std::move(object));
        } catch (const NotAnsweringError&) {
            // Has to stand before the general handler, which would log the error and let the
            // search go on to the next name.
            throw;
        } catch (const std::exception& e) {
            // A failure for this name, like no answer at all; why goes to the log, the caller tells the user.
            qWarning("kestrova: %s %s failed: %s", running ? "attaching to" : "creating", name,
                     qPrintable(ErrorText(e)));
        }
    }
    return AutoObject();
}

}  // namespace

AutoObject CreateSpreadsheetApplication(AutomationProvider& provider) {
    return FirstAnswering(provider, false);
}

AutoObject AttachSpreadsheetApplication(AutomationProvider& provider) {
    return FirstAnswering(provider, true);
}

QString AutomationValueText(const QVariant& value) {
    // A default value that is itself an object is resolved again; an empty reference raises in
    // get().
    if (AutoObject::isObject(value))
        return AutomationValueText(AutoObject::fromVariant(value).get(QStringLiteral("Value")));
    if (!value.isValid() || value.isNull())
        return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return locale.toString(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Whole numbers a 15-digit value holds exactly come out without exponent or fraction.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15)
            return locale.toString(static_cast<qlonglong>(number));
        // Fifteen digits hide binary rounding: 0.1 + 0.2 reads as 0.3, with the locale's decimal
        // sign.
        return locale.toString(number, 'g', 15);
    }
    case QMetaType::QDateTime:
        return locale.toString(value.toDateTime(), QLocale::ShortFormat);
    case QMetaType::QDate:
        return locale.toString(value.toDate(), QLocale::ShortFormat);
    default:
        return value.toString();
    }
}

void CellWriteBuffer::put(int row, int column, const QVariant& value) {
    auto& cells = m_rows[row];
    const auto inserted = cells.insert_or_assign(column, value);
    // Only a new cell counts; a replaced value leaves the count as it was.
    if (inserted.second)
        ++m_count;
}

void CellWriteBuffer::clear() {
    m_rows.clear();
    m_count = 0;
}

std::vector<CellBlock> CellWriteBuffer::blocks() const {
    std::vector<CellBlock> result;
    // The block that the next row may extend: only a row written as one single run can be merged.
    bool extendable = false;
    for (const auto& [row, cells] : m_rows) {
        std::vector<CellBlock> runs;
        for (const auto& [column, value] : cells) {
            // Columns arrive in ascending order. With 2, 3 and 5 written, the run from 2 has two
            // columns and expects 4, so 5 opens a new run.
            if (runs.empty() || runs.back().column + runs.back().columns != column)
                runs.push_back(CellBlock{row, column, 1, 0, {}});
            runs.back().columns += 1;
            runs.back().values.push_back(value);
        }
        // A set flag means that the last block in the result came from single-run rows, so there
        // is a block to look at.
        if (runs.size() == 1 && extendable) {
            CellBlock& last = result.back();
            if (last.row + last.rows == row && last.column == runs.front().column &&
                last.columns == runs.front().columns) {
                last.rows += 1;
                // Equal widths keep the values row-major: a 1 x 2 block plus a row of two becomes
                // 2 x 2 with four values.
                last.values.insert(last.values.end(), runs.front().values.begin(), runs.front().values.end());
                continue;
            }
        }
        // A row with columns 1 and 3 clears the flag, so a next row with column 3 alone starts its
        // own block.
        extendable = runs.size() == 1;
        for (CellBlock& run : runs)
            result.push_back(std::move(run));
    }
    return result;
}

}  // namespace kestrova
