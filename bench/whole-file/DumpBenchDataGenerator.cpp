/*
 * Builds a synthetic dump of a customers table: a header for the chosen dialect, rows until the
 * writer's byte count reaches the minimum, then the matching footer. Each row is drawn as a
 * Customer from one random generator that lives for the whole dump, then rendered as a quoted SQL
 * tuple or a tab-separated COPY line. The draws do not depend on the shape, so row N carries the
 * same values in all three. One string is reused to assemble each statement or COPY line before it
 * goes to the writer.
 */
#include "DumpBenchDataGenerator.h"

#include <array>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"
#include "SyntheticPeople.h"

namespace veilbrook::bench {

namespace {

// The shared last names with a quote in, which each SQL dialect escapes its own way.
constexpr std::array<std::string_view, 10> quotedLastNames{"Smith", "Müller", "Okafor", "O'Brien", "Tanaka",
                                                           "Novak", "García", "Olsen",  "Dubois",  "Kowalski"};
// The size check runs between statements only, so a MariaDB dump's row count is a multiple of 500
// and the file can pass the minimum by almost a whole statement.
constexpr int rowsPerExtendedInsert = 500;

struct Customer {
    std::string email, fullName, phone, createdAt, balance;
    // These two own no text; they view what the random pick returned, which must outlive the
    // Customer.
    std::string_view city, status;
};

Customer makeCustomer(std::int64_t id, Random& random) {
    Customer c;
    const std::string_view first = random.pick(firstNames);
    const std::string_view last = random.pick(quotedLastNames);
    appendLowercase(c.email, first);
    c.email.push_back('.');
    appendNumber(c.email, static_cast<std::uint64_t>(id));
    c.email.append("@mail.example");
    c.fullName.append(first).append(" ").append(last);
    appendPhone(c.phone, random);
    c.city = random.pick(cities);
    appendDate(c.createdAt, random);
    c.createdAt.append(" 12:00:00");
    c.status = random.pick(statuses);
    appendAmount(c.balance, random);
    return c;
}

// A quoted SQL literal: quotes doubled for PostgreSQL, backslash-escaped for MariaDB.
void appendQuoted(std::string& out, std::string_view text, bool backslashEscapes) {
    out.push_back('\'');
    for (const char c : text) {
        // O'Brien becomes 'O\'Brien' with backslash escapes and 'O''Brien' without.
        if (c == '\'') out.append(backslashEscapes ? "\\'" : "''");
        else out.push_back(c);
    }
    out.push_back('\'');
}

void appendTuple(std::string& out, std::int64_t id, const Customer& c, bool mariadb) {
    const std::string_view separator = mariadb ? "," : ", ";
    out.push_back('(');
    appendNumber(out, static_cast<std::uint64_t>(id));
    // The order must match the CREATE TABLE columns, because the MariaDB INSERT names none, and
    // columnList, which the PostgreSQL one does.
    for (const std::string_view text : {std::string_view(c.email), std::string_view(c.fullName),
                                        std::string_view(c.phone), c.city, std::string_view(c.createdAt), c.status}) {
        out.append(separator);
        appendQuoted(out, text, mariadb);
    }
    // The balance stays outside the loop because it is a number and goes unquoted.
    out.append(separator).append(c.balance).push_back(')');
}

// Values are written without escaping, which relies on none of them holding a tab, newline or
// backslash, since COPY text format gives those a meaning.
void appendCopyRow(std::string& out, std::int64_t id, const Customer& c) {
    appendNumber(out, static_cast<std::uint64_t>(id));
    for (const std::string_view text : {std::string_view(c.email), std::string_view(c.fullName),
                                        std::string_view(c.phone), c.city, std::string_view(c.createdAt), c.status,
                                        std::string_view(c.balance)}) {
        out.push_back('\t');
        out.append(text);
    }
    out.push_back('\n');
}

constexpr std::string_view columnList = "(id, email, full_name, phone, city, created_at, status, balance)";

}  // namespace

GeneratedDump writeCustomerDump(const std::filesystem::path& path, DumpShape shape, std::int64_t minimumBytes) {
    BufferedFileWriter writer(path, BufferedFileWriter::defaultFlushThreshold);
    const bool mariadb = shape == DumpShape::mariadbExtendedInsert;
    if (mariadb) {
        writer.write("-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB\n\n"
                     "CREATE TABLE `customers` (\n  `id` bigint NOT NULL,\n  `email` varchar(255) NOT NULL,\n"
                     "  `full_name` varchar(255),\n  `phone` varchar(32),\n  `city` varchar(64),\n"
                     "  `created_at` datetime,\n  `status` varchar(16),\n  `balance` decimal(12,2),\n"
                     "  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n"
                     "LOCK TABLES `customers` WRITE;\n");
    } else {
        writer.write("--\n-- PostgreSQL database dump\n--\n\nSET client_encoding = 'UTF8';\n"
                     "CREATE TABLE public.customers (id bigint NOT NULL, email text NOT NULL, full_name text, "
                     "phone text, city text, created_at timestamp, status text, balance numeric(12,2));\n\n");
        if (shape == DumpShape::postgresCopy) {
            writer.write("COPY public.customers " + std::string(columnList) + " FROM stdin;\n");
        }
    }

    Random random;
    std::string chunk;
    std::int64_t rows = 0;
    // If the header alone reaches the minimum, no rows are written.
    while (writer.bytesWritten() < minimumBytes) {
        chunk.clear();
        switch (shape) {
            case DumpShape::postgresCopy:
                ++rows;
                appendCopyRow(chunk, rows, makeCustomer(rows, random));
                break;
            case DumpShape::postgresInsert:
                ++rows;
                chunk.append("INSERT INTO public.customers ").append(columnList).append(" VALUES ");
                appendTuple(chunk, rows, makeCustomer(rows, random), false);
                chunk.append(";\n");
                break;
            case DumpShape::mariadbExtendedInsert:
                chunk.append("INSERT INTO `customers` VALUES ");
                for (int i = 0; i < rowsPerExtendedInsert; ++i) {
                    ++rows;
                    // The comma goes before every tuple but the first, so the last one is followed
                    // directly by the semicolon.
                    if (i > 0) chunk.push_back(',');
                    appendTuple(chunk, rows, makeCustomer(rows, random), true);
                }
                chunk.append(";\n");
                break;
        }
        writer.write(chunk);
    }
    // This line ends the COPY data and must precede the footer, which would otherwise be read as
    // rows.
    if (shape == DumpShape::postgresCopy) writer.write("\\.\n");
    writer.write(mariadb ? "UNLOCK TABLES;\n\n-- Dump completed\n" : "\n--\n-- PostgreSQL database dump complete\n--\n");
    writer.close();
    // The size is read after the footer is written, so it covers the whole dump.
    return {writer.bytesWritten(), rows};
}

}  // namespace veilbrook::bench
