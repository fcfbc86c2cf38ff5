#pragma once

#include <functional>

namespace kestrova {

class Connection;

// Lets pending events other than user input run (painting, timers), so a window stays alive while the store is
// waited for. GUI thread only; does nothing elsewhere.
void LetWindowsPaint();

// Starts a write transaction ("BEGIN IMMEDIATE") on `connection`. While another process holds the store's write
// lock it tries again for up to the connection's busy time-out, calling `whileWaiting` between tries instead of
// blocking in SQLite's own wait: nothing of ours is in flight on the connection then, so the caller may let
// events run. A wait inside another one's `whileWaiting` does not call its own (no nesting), it only sleeps.
// Raises StoreError when the time is up (SQLITE_BUSY) or the store refuses otherwise.
void BeginWrite(Connection& connection, const std::function<void()>& whileWaiting = LetWindowsPaint);

// Starts a write transaction without waiting at all: false, with nothing begun, while another process holds the
// store's write lock (the caller tries again later, from its event loop). Raises StoreError when the store refuses
// otherwise.
bool TryBeginWrite(Connection& connection);

// A write transaction for the life of the object, begun by BeginWrite(); rolled back unless commit() ran. On a
// connection already inside a transaction it does nothing: the owner of that one commits.
class WriteTransaction {
public:
    // On `connection`, begun without waiting (TryBeginWrite): began() tells whether it was.
    struct NoWait {
        Connection& connection;
    };

    explicit WriteTransaction(Connection& connection, const std::function<void()>& whileWaiting = LetWindowsPaint);
    explicit WriteTransaction(NoWait noWait);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    // False only for a NoWait transaction that found the write lock held by another process.
    bool began() const { return m_began; }
    void commit();

private:
    Connection& m_connection;
    bool m_owned = false;
    bool m_began = true;
};

}  // namespace kestrova
