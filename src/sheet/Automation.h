#pragma once

#include "common/Error.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace kestrova {

// A small late-bound automation layer: objects of an outside application are reached by an automation name
// and their members are called by name at run time, with positional arguments only. Member names match
// ignoring the letter case of A-Z. Values are QVariants; an object reference travels as an AutoObject.
// GUI thread only; every call is synchronous. A provider may wait for the application elsewhere and keep the
// GUI thread painting meanwhile (LibreOffice.h); then a call runs pending non-input events while it waits.

// The application did not answer a call within its deadline of `seconds()`. The provider has given up that
// connection: the objects reached through it raise this again at once, and a new object is needed to go on.
// What the abandoned call and the ones before it left in the application is undone when it answers later
// (LibreOffice.h).
class NotAnsweringError : public Error {
public:
    NotAnsweringError(const QString& message, int seconds) : Error(message), m_seconds(seconds) {}
    int seconds() const noexcept { return m_seconds; }

private:
    int m_seconds = 0;
};

enum class InvokeKind { Method, PropertyGet, PropertyPut };

// One object of the application. A failing call raises kestrova::Error carrying the application's message.
class Dispatch {
public:
    virtual ~Dispatch() = default;
    // For PropertyPut the value to put is the last argument.
    virtual QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) = 0;
    // Completes work the object deferred (buffered writes), raising its errors. Called when the program lets
    // go of a reference explicitly; the destructor does the same but cannot report a failure.
    virtual void flush() {}
};

// A counted reference to an automation object; empty when the application gave no object.
class AutoObject {
public:
    AutoObject() = default;
    explicit AutoObject(std::shared_ptr<Dispatch> object) : m_object(std::move(object)) {}

    bool isNull() const { return !m_object; }
    QVariant get(const QString& member, const QVariantList& args = {}) const;
    void put(const QString& member, const QVariantList& args, const QVariant& value) const;
    QVariant call(const QString& member, const QVariantList& args = {}) const;
    // Calls a member that must answer with an object reference, raising when it answers with none.
    AutoObject getObject(const QString& member, const QVariantList& args = {}) const;
    AutoObject callObject(const QString& member, const QVariantList& args = {}) const;
    // Lets go of the reference after completing deferred work; errors of that work raise.
    void release();

    QVariant toVariant() const;
    static bool isObject(const QVariant& value);
    static AutoObject fromVariant(const QVariant& value);

private:
    Dispatch& object(const QString& member) const;
    std::shared_ptr<Dispatch> m_object;
};

// What answers to automation names: creating a new object, and the objects that running applications have
// registered. Both answer an empty pointer when nothing answers to the name; other failures raise.
class AutomationProvider {
public:
    virtual ~AutomationProvider() = default;
    virtual std::shared_ptr<Dispatch> createObject(const QString& name) = 0;
    virtual std::shared_ptr<Dispatch> getActiveObject(const QString& name) = 0;
};

// The spreadsheet applications' automation names, in the order they are tried.
extern const std::array<const char*, 3> kSpreadsheetAutomationNames;

// The first of the names that the provider creates a new object for; empty when none does. A provider that
// raises for a name counts as a failure for that name: the error goes to the log (stderr), not further. An
// application that does not answer (NotAnsweringError) ends the search: that error raises.
AutoObject CreateSpreadsheetApplication(AutomationProvider& provider);
// The first of the names under which a running application is registered; empty when none is. Errors as
// for creating.
AutoObject AttachSpreadsheetApplication(AutomationProvider& provider);

// The provider the spreadsheet exchange uses: the one installed last, else the LibreOffice provider with the
// user's own profile. Installing does not pass ownership; install nullptr to return to the default.
AutomationProvider& SpreadsheetAutomation();
void SetSpreadsheetAutomation(AutomationProvider* provider);

// The standard conversion of an automation value to text: an object answers with its default value (member
// "Value"), nothing gives an empty text, numbers are written out in the user's locale without grouping
// (whole numbers without a fraction), booleans as "True"/"False".
QString AutomationValueText(const QVariant& value);

// A rectangular block of cells, row-major, 1-based origin.
struct CellBlock {
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    std::vector<QVariant> values;  // rows * columns, row by row
};

// Cells written one at a time, collected so that a backend can write them in few blocks. Writing a cell again
// replaces its earlier value. blocks() covers exactly the written cells and nothing else: each row's cells
// split into runs of adjacent columns, and consecutive rows with the same single run merged into one block.
class CellWriteBuffer {
public:
    void put(int row, int column, const QVariant& value);
    bool isEmpty() const { return m_count == 0; }
    int count() const { return m_count; }
    std::vector<CellBlock> blocks() const;
    void clear();

private:
    std::map<int, std::map<int, QVariant>> m_rows;
    int m_count = 0;
};

}  // namespace kestrova

Q_DECLARE_METATYPE(kestrova::AutoObject)
