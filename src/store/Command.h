#pragma once

#include "store/Sqlite.h"

namespace kestrova {

// The command object for statements without result rows: its text is set (and may be read back and appended
// to), then executed on the shared connection.
class Command {
public:
    explicit Command(Connection& connection) : m_connection(connection) {}

    void setText(const QString& text) { m_text = text; }
    const QString& text() const { return m_text; }
    void append(const QString& text) { m_text += text; }
    void execute() { m_connection.execute(m_text); }

private:
    Connection& m_connection;
    QString m_text;
};

}  // namespace kestrova
