#pragma once

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <memory>

// A thin owner of SQLite handles. Every failure throws ERavelinError with SQLite's
// message; statements bind by position, starting at 1.

class TSqliteStatement
{
public:
    TSqliteStatement(sqlite3 *db, const char *sql);

    TSqliteStatement &Bind(int index, double value);
    TSqliteStatement &Bind(int index, std::int64_t value);
    TSqliteStatement &Bind(int index, int value) { return Bind(index, std::int64_t(value)); }
    TSqliteStatement &Bind(int index, const QString &value);
    TSqliteStatement &Bind(int index, const QByteArray &blob);
    // A pointer for an extension function, which asks for it by the same type name (a
    // string that outlives the binding).
    TSqliteStatement &BindPointer(int index, void *pointer, const char *type);

    // True while a row is there to read.
    bool Step();
    // Runs a statement that returns no rows, then makes it ready to run again.
    void Run();
    void Reset();

    double Double(int column) const { return sqlite3_column_double(FStatement.get(), column); }
    std::int64_t Int(int column) const { return sqlite3_column_int64(FStatement.get(), column); }
    bool IsNull(int column) const
    {
        return sqlite3_column_type(FStatement.get(), column) == SQLITE_NULL;
    }
    QString Text(int column) const;
    const char *BlobData(int column) const;
    int BlobSize(int column) const { return sqlite3_column_bytes(FStatement.get(), column); }

private:
    struct TFinalize
    {
        void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
    };
    void Check(int code) const;

    sqlite3 *FDb;
    std::unique_ptr<sqlite3_stmt, TFinalize> FStatement;
};

class TSqliteConnection
{
public:
    // flags as for sqlite3_open_v2; SQLITE_OPEN_NOMUTEX is added (one thread at a time).
    TSqliteConnection(const QString &fileName, int flags);

    sqlite3 *Handle() const { return FDb.get(); }
    void Execute(const char *sql);

private:
    struct TClose
    {
        void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, TClose> FDb;
};
