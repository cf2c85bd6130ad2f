/*
 * Fills a new SQLite file with made-up customers by stepping one prepared insert in a loop,
 * drawing the varying values from a single seeded generator. The loop ends either at an exact row
 * count or when the committed file is large enough. Orders, the update trigger and the optional
 * email index are then added in plain SQL over the finished table. SQL failures in setup, row
 * inserts and these later steps surface as std::runtime_error.
 */
#include "SQLiteBenchDataGenerator.h"

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "Platform/SqliteHandle.h"

namespace veilbrook::bench {

namespace {

constexpr std::array<const char*, 16> firstNames{"Ada",   "Bruno", "Chiara", "Dmitri", "Elif",  "Farid",
                                                 "Greta", "Hiro",  "Ingrid", "Jonas",  "Kalani", "Lucia",
                                                 "Mateo", "Nadia", "Oskar",  "Priya"};
constexpr std::array<const char*, 16> lastNames{"Abara",  "Brandt", "Castell", "Dunmore", "Eklund", "Fairweather",
                                                "Gallo",  "Hazard", "Iwasaki", "Jovanic", "Kettle", "Lindqvist",
                                                "Moreau", "Nakata", "Okonkwo", "Pellegrini"};
// In size mode the file is measured only after each batch of this many rows, so the row count is a
// multiple of it and the file can overshoot the minimum.
constexpr std::int64_t rowsPerCheck = 100000;

void check(sqlite3* db, int code, int expected, const char* what) {
    if (code != expected) throw std::runtime_error(std::string(what) + ": " + sqlite::errorMessage(db));
}

void exec(sqlite3* db, const std::string& sql) {
    if (auto failure = sqlite::exec(db, sql)) throw std::runtime_error(*failure);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass temporaries
// that die before the step.
void bindText(sqlite3_stmt* statement, int position, const std::string& text) {
    sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

GeneratedDatabase writeCustomerDatabase(const std::filesystem::path& path, std::int64_t minimumBytes,
                                        bool indexEmail, std::int64_t customerRows) {
    sqlite::OpenResult opened = sqlite::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened.ok()) throw std::runtime_error("cannot create " + path.string());
    sqlite3* db = opened.db.get();
    // The tables must not exist yet, or CREATE TABLE fails and throws. With the journal off there
    // is no rollback, so a failed run can leave a partial file.
    exec(db,
         "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "CREATE TABLE customers (id INTEGER PRIMARY KEY, email TEXT NOT NULL, full_name TEXT NOT NULL,"
         " phone TEXT, city TEXT, balance REAL, avatar BLOB, created_at TEXT);"
         "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id),"
         " total_cents INTEGER);"
         "CREATE TABLE customer_changes (customer_id INTEGER, changed_at TEXT);");

    const sqlite::Statement insert = sqlite::prepare(db, "INSERT INTO customers VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    if (!insert) throw std::runtime_error(sqlite::errorMessage(db));
    std::mt19937_64 random(20240512);
    GeneratedDatabase generated;
    exec(db, "BEGIN;");
    char phone[32];
    char created[32];
    const std::array<unsigned char, 16> avatar{0x89, 'P', 'N', 'G', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 0};
    while (true) {
        // Tested before the insert, so a request for 250 rows stops with ids 1 to 250;
        // minimumBytes plays no part here.
        if (customerRows > 0 && generated.customerRows == customerRows) {
            exec(db, "COMMIT;");
            break;
        }
        // Committing first writes cached pages out, so file_size sees them. Both exits leave no
        // transaction open, which the later BEGIN relies on.
        if (customerRows <= 0 && generated.customerRows % rowsPerCheck == 0 && generated.customerRows > 0) {
            exec(db, "COMMIT;");
            const auto pages = std::filesystem::file_size(path);
            if (static_cast<std::int64_t>(pages) >= minimumBytes) break;
            exec(db, "BEGIN;");
        }
        // Ids run from 1 without gaps and equal the running count; being part of the email, they
        // keep addresses unique.
        const std::int64_t id = ++generated.customerRows;
        const std::string first = firstNames[random() % firstNames.size()];
        const std::string last = lastNames[random() % lastNames.size()];
        std::snprintf(phone, sizeof phone, "+1 (%03u) %03u-%04u", static_cast<unsigned>(200 + random() % 800),
                      static_cast<unsigned>(random() % 1000), static_cast<unsigned>(random() % 10000));
        // Days stop at 28 so that the date is valid in every month.
        std::snprintf(created, sizeof created, "2023-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(1 + random() % 12),
                      static_cast<unsigned>(1 + random() % 28), static_cast<unsigned>(random() % 24),
                      static_cast<unsigned>(random() % 60), static_cast<unsigned>(random() % 60));
        sqlite3_stmt* s = insert.get();
        // A stepped statement must be reset before it accepts new bindings.
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, id);
        bindText(s, 2, first + "." + last + "." + std::to_string(id) + "@mail.example");
        bindText(s, 3, first + " " + last);
        bindText(s, 4, phone);
        bindText(s, 5, "Springfield");
        sqlite3_bind_double(s, 6, static_cast<double>(random() % 1000000) / 100.0);
        // SQLITE_STATIC skips the copy; the array is constant and outlives every step.
        sqlite3_bind_blob(s, 7, avatar.data(), static_cast<int>(avatar.size()), SQLITE_STATIC);
        bindText(s, 8, created);
        check(db, sqlite3_step(s), SQLITE_DONE, "insert");
    }
    exec(db,
         "BEGIN;"
         "INSERT INTO orders (customer_id, total_cents) SELECT id, id % 50000 FROM customers WHERE id % 100 = 0;"
         "COMMIT;"
         "CREATE TRIGGER customers_changed AFTER UPDATE ON customers BEGIN"
         " INSERT INTO customer_changes VALUES (new.id, datetime('now')); END;"
         "PRAGMA journal_mode = DELETE;");
    if (indexEmail) exec(db, "CREATE INDEX customers_email ON customers(email);");
    // Gapless ids make this match the id % 100 filter: 250 customers give orders for 100 and 200,
    // and 250 / 100 is 2.
    generated.orderRows = generated.customerRows / 100;
    opened.db.reset();
    generated.bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    return generated;
}

}  // namespace veilbrook::bench
