#pragma once

#include <QString>

#include <functional>

namespace kestrova {

// Every statement the program issues on the store passes here as issued, before any dialect rewriting.
// One process-wide observer (tests set it); GUI thread only.
using StatementObserver = std::function<void(const QString&)>;

void SetStatementObserver(StatementObserver observer);
void LogStatement(const QString& statement);

}  // namespace kestrova
