/*
 * Wraps SQLite's C calls so that failures surface as exceptions and handles are released by their
 * owners. A statement is prepared once, then bound, stepped and reset, and can go round again.
 * Bind works only on a statement that is fresh or reset, and Reset also drops the bound values, so
 * each round binds everything anew. A connection adds the open flags and runs plain SQL through
 * Execute.
 */
#include "mapdata/Sqlite.h"

#include "common/RavelinError.h"

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void Fail(sqlite3 *db, int code)
{
    // The connection's message describes its latest failed call, so no other call may come
    // between. Without a handle only the code's general text is available.
    const char *text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw ERavelinError(u"SQLite: "_s + QString::fromUtf8(text));
}

} // namespace

TSqliteStatement::TSqliteStatement(sqlite3 *db, const char *sql)
    : FDb(db)
{
    sqlite3_stmt *statement = nullptr;
    const int code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    // Owned before the check, so the handle is released on every path. Only the first statement in
    // sql is compiled.
    FStatement.reset(statement);
    Check(code);
}

void TSqliteStatement::Check(int code) const
{
    if (code != SQLITE_OK)
        Fail(FDb, code);
}

TSqliteStatement &TSqliteStatement::Bind(int index, double value)
{
    Check(sqlite3_bind_double(FStatement.get(), index, value));
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, std::int64_t value)
{
    Check(sqlite3_bind_int64(FStatement.get(), index, value));
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; utf8 is gone when this method returns.
    Check(sqlite3_bind_text64(FStatement.get(), index, utf8.constData(),
        sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int index, const QByteArray &blob)
{
    Check(sqlite3_bind_blob64(
        FStatement.get(), index, blob.constData(), sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
    return *this;
}

TSqliteStatement &TSqliteStatement::BindPointer(int index, void *pointer, const char *type)
{
    // No destructor is passed, so the caller keeps ownership and the object must live as long as
    // the statement may read it.
    Check(sqlite3_bind_pointer(FStatement.get(), index, pointer, type, nullptr));
    return *this;
}

bool TSqliteStatement::Step()
{
    const int code = sqlite3_step(FStatement.get());
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // A failed step leaves the statement unusable for the next Bind until it is reset,
    // which would poison a pooled connection after one corrupt page.
    const QString message = QString::fromUtf8(sqlite3_errmsg(FDb));
    Reset();
    throw ERavelinError(u"SQLite: "_s + message);
}

// Rows, if there are any, are stepped over unread. The bindings are gone afterwards.
void TSqliteStatement::Run()
{
    while (Step()) { }
    Reset();
}

void TSqliteStatement::Reset()
{
    sqlite3_reset(FStatement.get());
    sqlite3_clear_bindings(FStatement.get());
}

QString TSqliteStatement::Text(int column) const
{
    // The text call comes first because it may convert the value to UTF-8, and the byte count must
    // be that of the converted text. NULL reads as an empty string.
    const auto *text
        = reinterpret_cast<const char *>(sqlite3_column_text(FStatement.get(), column));
    return QString::fromUtf8(text, sqlite3_column_bytes(FStatement.get(), column));
}

// The memory belongs to SQLite and holds only until the next Step or Reset; an empty blob gives a
// null pointer.
const char *TSqliteStatement::BlobData(int column) const
{
    return static_cast<const char *>(sqlite3_column_blob(FStatement.get(), column));
}

TSqliteConnection::TSqliteConnection(const QString &fileName, int flags)
{
    // Before the first open: the memory statistics take a global mutex on every
    // allocation, on which concurrent readers queue.
    static const bool configured = [] {
        // The static's initialiser runs once, even when several threads open their first
        // connections together.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    sqlite3 *db = nullptr;
    const int code
        = sqlite3_open_v2(fileName.toUtf8().constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can return a handle even when opening fails; owning it first gets it closed, while
    // Fail can still read its message.
    FDb.reset(db);
    if (code != SQLITE_OK)
        Fail(db, code);
    sqlite3_extended_result_codes(db, 1);
}

void TSqliteConnection::Execute(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(FDb.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the buffer is freed. SQLite may leave the pointer null, hence the fallback
        // to the connection's message.
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(FDb.get()));
        sqlite3_free(error);
        throw ERavelinError(u"SQLite: "_s + message);
    }
}
