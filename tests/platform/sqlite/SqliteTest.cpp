// The SQLite layer on real database files: values as stored, the one error rule, nested
// transactions, and read-only immutable opening.
#include "platform/sqlite/Sqlite.h"

#include "support/TempFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Members are built in the order they stand and destroyed in reverse, and the tests rely on it:
// the folder must exist before the path is made from it, and the connection closes before the
// folder goes away.
struct Database {
    TempFolder folder;
    QString path = folder.path() + QStringLiteral("/test.sqlite");
    Sqlite::Connection db{path, Sqlite::Connection::Mode::readWrite};

    // SQLite cannot bind a table name as a parameter, so it is pasted into the SQL text; pass only
    // literal names. COUNT(*) gives one row even for an empty table, so the result of next() is
    // not checked.
    qint64 count(const char* table) {
        Sqlite::Statement rows(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
        rows.next();
        return rows.integer(0);
    }
};

} // namespace

TEST(Sqlite, ValuesAreStoredAndReadBackAsTheyAre) {
    Database d;
    // A column declared without a type has no affinity, so SQLite keeps each value in the storage
    // class it was bound with instead of converting it.
    d.db.exec("CREATE TABLE t(v)");
    const std::vector<Sqlite::Value> values = {QStringLiteral("Zoë 写真"),
                                               std::numeric_limits<qint64>::min(),
                                               1.5,
                                               QByteArray("\0\1\2", 3),
                                               QByteArray(), // a zero-length blob, not NULL
                                               nullptr};
    Sqlite::Statement insert(d.db, QStringLiteral("INSERT INTO t(v) VALUES(?)"));
    for (const Sqlite::Value& value : values) {
        insert.rebind({value});
        insert.run();
    }
    // Rowid order is the order of insertion, so each next() below steps to the following entry of
    // `values`; reordering the list means reordering the checks.
    Sqlite::Statement rows(d.db, QStringLiteral("SELECT v, typeof(v) FROM t ORDER BY rowid"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0), QStringLiteral("Zoë 写真"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.integer(0), std::numeric_limits<qint64>::min());
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.real(0), 1.5);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.blob(0), QByteArray("\0\1\2", 3));
    ASSERT_TRUE(rows.next());
    // An empty byte array alone would not tell a zero-length blob from NULL, so the storage class
    // is checked, both through type() and through SQLite's own typeof.
    EXPECT_EQ(rows.type(0), Sqlite::Type::blob);
    EXPECT_EQ(rows.text(1), "blob");
    ASSERT_TRUE(rows.next());
    EXPECT_TRUE(rows.isNull(0));
    // optionalText() keeps NULL apart from text, while text() turns it into an empty string.
    EXPECT_FALSE(rows.optionalText(0));
    EXPECT_TRUE(rows.text(0).isEmpty());
    EXPECT_FALSE(rows.next());
}

// Rows copied column by column keep text that is not valid UTF-8 byte for byte, and every type.
TEST(Sqlite, ColumnsRebindExactly) {
    Database d;
    // Byte FF occurs in no valid UTF-8, so a detour through QString would change the first value.
    // Together the three rows hold text, integer, blob, NULL and real.
    d.db.exec("CREATE TABLE a(x, y); CREATE TABLE b(x, y);"
              "INSERT INTO a VALUES(CAST(X'61FF62' AS TEXT), 7), (X'00', NULL), (2.5, 'z');");
    Sqlite::Statement read(d.db, QStringLiteral("SELECT x, y FROM a ORDER BY rowid"));
    Sqlite::Statement write(d.db, QStringLiteral("INSERT INTO b(x, y) VALUES(?, ?)"));
    while (read.next()) {
        write.rebindColumns(read);
        write.run();
    }
    // Both tables fill from empty in the same order, so equal rowids pair a row with its copy. IS
    // counts NULL as equal to NULL, where = would drop the second row; hex compares the bytes
    // themselves.
    Sqlite::Statement same(d.db, QStringLiteral("SELECT COUNT(*) FROM a JOIN b ON a.rowid = b.rowid WHERE "
                                                "a.x IS b.x AND a.y IS b.y AND typeof(a.x) = typeof(b.x) "
                                                "AND hex(a.x) = hex(b.x)"));
    ASSERT_TRUE(same.next());
    EXPECT_EQ(same.integer(0), 3);
}

TEST(Sqlite, EveryFailureThrowsSqlitesCodeAndMessage) {
    Database d;
    d.db.exec("CREATE TABLE t(k TEXT PRIMARY KEY)");
    d.db.exec("INSERT INTO t VALUES('a')");
    const struct {
        const char* name;
        int code;
        const char* message;
        std::function<void()> fail;
    } cases[] = {
        {"syntax", 1, "syntax error", [&] { Sqlite::Statement(d.db, QStringLiteral("SELEKT 1")); }},
        {"no statement", 21, "no statement", [&] { Sqlite::Statement(d.db, QStringLiteral("  -- only")); }},
        {"constraint", 19, "UNIQUE constraint failed",
         [&] {
             // The statement prepares and binds without trouble; the duplicate key only shows when
             // it runs.
             Sqlite::Statement(d.db, QStringLiteral("INSERT INTO t VALUES(?)"), {QStringLiteral("a")}).run();
         }},
        {"too many values", 25, "column index out of range",
         [&] {
             // The second value has no placeholder to go to. Nothing is run here, so the
             // constructor itself must throw.
             Sqlite::Statement(d.db, QStringLiteral("SELECT ?"), {qint64(1), qint64(2)});
         }},
        {"exec", 1, "no such table", [&] { d.db.exec("DELETE FROM missing"); }},
        {"write that returns a row", 100, "a write returned a row",
         [&] { Sqlite::Statement(d.db, QStringLiteral("SELECT 1")).run(); }},
    };
    for (const auto& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Sqlite::Error& error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_TRUE(error.message().contains(QLatin1String(c.message))) << c.name << ": " << error.what();
        }
    }
    // The statement that threw from exec() above is reported as false here. The count then shows
    // that the refused duplicate left the single row alone.
    EXPECT_FALSE(d.db.tryExec("DELETE FROM missing"));
    EXPECT_EQ(d.count("t"), 1);
}

TEST(Sqlite, ATransactionThatThrowsLeavesNothingAndANestedOneOnlyItsOwnPart) {
    Database d;
    d.db.exec("CREATE TABLE t(v)");
    const auto insert = [&](qint64 v) {
        Sqlite::Statement(d.db, QStringLiteral("INSERT INTO t VALUES(?)"), {v}).run();
    };

    EXPECT_THROW(d.db.transaction([&] {
        insert(1);
        insert(2);
        throw Sqlite::Error(1, QStringLiteral("stop"));
    }),
                 Sqlite::Error);
    EXPECT_FALSE(d.db.inTransaction());
    EXPECT_EQ(d.count("t"), 0);

    const qint64 answer = d.db.transaction([&] {
        insert(1);
        // The inner exception is caught inside the outer callable, so the outer transaction never
        // sees it and can commit. Let through, it would take row 1 away too. Being no
        // Sqlite::Error, it also shows that other exception types undo the nested part and arrive
        // unchanged.
        EXPECT_THROW(d.db.transaction([&] {
            insert(2);
            throw std::runtime_error("inner");
        }),
                     std::runtime_error);
        EXPECT_TRUE(d.db.inTransaction()); // the outer one goes on
        d.db.transaction([&] { insert(3); });
        return qint64(42);
    });
    EXPECT_EQ(answer, 42);
    EXPECT_FALSE(d.db.inTransaction());
    // The subquery sorts first, so the joined text is predictable: 1 from the outer part, 3 from
    // the second nested one, and no 2.
    Sqlite::Statement rows(d.db, QStringLiteral("SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v)"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(0), "1,3");
}

// Immutable: the file is read as it is, and nothing can be written through the connection.
TEST(Sqlite, AnImmutableConnectionReadsAndRefusesWrites) {
    Database d;
    d.db.exec("CREATE TABLE t(v); INSERT INTO t VALUES(1);");
    // In an SQLite URI file name "?" starts the parameters, "#" the fragment and "%" an escape, so
    // this file opens only if its name is taken literally.
    const QString odd = d.folder.path() + QStringLiteral("/a name with ?#% and space.sqlite");
    QFile::copy(d.path, odd);
    Sqlite::Connection reader(odd, Sqlite::Connection::Mode::immutable);
    Sqlite::Statement rows(reader, QStringLiteral("SELECT v FROM t"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.integer(0), 1);
    try {
        reader.exec("INSERT INTO t VALUES(2)");
        ADD_FAILURE() << "an immutable connection wrote";
    } catch (const Sqlite::Error& error) {
        EXPECT_EQ(error.code(), 8) << error.what(); // SQLITE_READONLY
    }
    // Opening a missing file this way must fail, whereas the readWrite mode used by Database
    // creates it.
    EXPECT_THROW(Sqlite::Connection(d.folder.path() + QStringLiteral("/missing.sqlite"),
                                    Sqlite::Connection::Mode::immutable),
                 Sqlite::Error);
}
