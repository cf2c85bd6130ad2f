#include "DumpBenchDataGenerator.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"

namespace veilbrook::bench {

namespace {

constexpr std::array<std::string_view, 12> firstNames{"Ann",   "Bob",   "Chiara", "Dmitri", "Eve",    "Fatima",
                                                      "Gustav", "Hana", "Ilse",   "José",   "Kwame", "Lena"};
constexpr std::array<std::string_view, 10> lastNames{"Smith", "Müller", "Okafor", "O'Brien", "Tanaka",
                                                     "Novak", "García", "Olsen",  "Dubois",  "Kowalski"};
constexpr std::array<std::string_view, 6> cities{"Springfield", "Zürich", "Lagos", "Osaka", "Porto", "Tromsø"};
constexpr std::array<std::string_view, 3> statuses{"active", "suspended", "closed"};
constexpr int rowsPerExtendedInsert = 500;

// xorshift64*: fast and good enough to keep every value distinct in practice.
class Random {
public:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& values) {
        return values[next() % N];
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

void appendNumber(std::string& out, std::uint64_t value, int minimumDigits = 1) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    for (int pad = minimumDigits - static_cast<int>(end - digits.data()); pad > 0; --pad) out.push_back('0');
    out.append(digits.data(), end);
}

struct Customer {
    std::string email, fullName, phone, createdAt, balance;
    std::string_view city, status;
};

Customer makeCustomer(std::int64_t id, Random& random) {
    Customer c;
    const std::string_view first = random.pick(firstNames);
    const std::string_view last = random.pick(lastNames);
    for (const char ch : first) c.email.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    c.email.push_back('.');
    appendNumber(c.email, static_cast<std::uint64_t>(id));
    c.email.append("@mail.example");
    c.fullName.append(first).append(" ").append(last);
    c.phone = "+1-";
    appendNumber(c.phone, 200 + random.next() % 800);
    c.phone.push_back('-');
    appendNumber(c.phone, random.next() % 1000, 3);
    c.phone.push_back('-');
    appendNumber(c.phone, random.next() % 10000, 4);
    c.city = random.pick(cities);
    appendNumber(c.createdAt, 2015 + random.next() % 10);
    c.createdAt.push_back('-');
    appendNumber(c.createdAt, 1 + random.next() % 12, 2);
    c.createdAt.push_back('-');
    appendNumber(c.createdAt, 1 + random.next() % 28, 2);
    c.createdAt.append(" 12:00:00");
    c.status = random.pick(statuses);
    appendNumber(c.balance, random.next() % 100000);
    c.balance.push_back('.');
    appendNumber(c.balance, random.next() % 100, 2);
    return c;
}

// A quoted SQL literal: quotes doubled for PostgreSQL, backslash-escaped for MariaDB.
void appendQuoted(std::string& out, std::string_view text, bool backslashEscapes) {
    out.push_back('\'');
    for (const char c : text) {
        if (c == '\'') out.append(backslashEscapes ? "\\'" : "''");
        else out.push_back(c);
    }
    out.push_back('\'');
}

void appendTuple(std::string& out, std::int64_t id, const Customer& c, bool mariadb) {
    const std::string_view separator = mariadb ? "," : ", ";
    out.push_back('(');
    appendNumber(out, static_cast<std::uint64_t>(id));
    for (const std::string_view text : {std::string_view(c.email), std::string_view(c.fullName),
                                        std::string_view(c.phone), c.city, std::string_view(c.createdAt), c.status}) {
        out.append(separator);
        appendQuoted(out, text, mariadb);
    }
    out.append(separator).append(c.balance).push_back(')');
}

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
                    if (i > 0) chunk.push_back(',');
                    appendTuple(chunk, rows, makeCustomer(rows, random), true);
                }
                chunk.append(";\n");
                break;
        }
        writer.write(chunk);
    }
    if (shape == DumpShape::postgresCopy) writer.write("\\.\n");
    writer.write(mariadb ? "UNLOCK TABLES;\n\n-- Dump completed\n" : "\n--\n-- PostgreSQL database dump complete\n--\n");
    writer.close();
    return {writer.bytesWritten(), rows};
}

}  // namespace veilbrook::bench
