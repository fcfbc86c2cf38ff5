/*
 * Keeps one callback in a function-local static and passes each logged statement to it; with none
 * set, nothing happens.
 */
#include "store/StatementLog.h"

namespace kestrova {

namespace {
StatementObserver& Observer() {
    static StatementObserver observer;
    return observer;
}
}  // namespace

void SetStatementObserver(StatementObserver observer) {
    Observer() = std::move(observer);
}

void LogStatement(const QString& statement) {
    if (Observer())
        Observer()(statement);
}

}  // namespace kestrova
