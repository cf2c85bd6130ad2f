#include "PostgresBenchDataGenerator.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"

namespace veilbrook::bench {

namespace {

constexpr std::int64_t rowsPerBlock = 100000;

constexpr std::array<std::string_view, 12> firstNames{"Ann",    "Bob",  "Chiara", "Dmitri", "Eve",   "Fatima",
                                                      "Gustav", "Hana", "Ilse",   "José",   "Kwame", "Lena"};
constexpr std::array<std::string_view, 10> lastNames{"Smith", "Müller", "Okafor", "Rossi",  "Tanaka",
                                                     "Novak", "García", "Olsen",  "Dubois", "Kowalski"};
constexpr std::array<std::string_view, 6> cities{"Springfield", "Zürich", "Lagos", "Osaka", "Porto", "Tromsø"};
constexpr std::array<std::string_view, 6> streets{"Main St", "Bahnhofstrasse", "Rua Augusta",
                                                  "Storgata", "Elm Avenue", "Rue de Rivoli"};
constexpr std::array<std::string_view, 3> statuses{"active", "suspended", "closed"};
constexpr std::array<std::string_view, 5> notes{"\\N", "prefers email", "VIP\\tcall first", "moved 2021",
                                                "C:\\\\exports\\\\march"};
constexpr std::array<std::string_view, 4> currencies{"EUR", "USD", "NOK", "JPY"};

constexpr std::string_view preamble = R"SQL(--
-- PostgreSQL database dump
--

-- Dumped from database version 15.18
-- Dumped by pg_dump version 15.18

SET statement_timeout = 0;
SET lock_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET client_min_messages = warning;

CREATE TABLE public.customers (
    id bigint NOT NULL,
    customer_uuid uuid NOT NULL,
    email text NOT NULL,
    full_name text,
    city text,
    created_at timestamp without time zone,
    status text,
    note text
);

CREATE TABLE public.orders (
    id bigint NOT NULL,
    customer_id bigint NOT NULL,
    contact_phone text,
    shipping_address text,
    total numeric(12,2),
    currency text,
    placed_at timestamp without time zone,
    status text
);

)SQL";

constexpr std::string_view customersHeader =
    "COPY public.customers (id, customer_uuid, email, full_name, city, created_at, status, note) FROM stdin;\n";
constexpr std::string_view ordersHeader =
    "COPY public.orders (id, customer_id, contact_phone, shipping_address, total, currency, placed_at, status) "
    "FROM stdin;\n";

// xorshift64*: fast and good enough to keep most values distinct.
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

void appendHex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

void appendTimestamp(std::string& out, Random& random) {
    appendNumber(out, 2015 + random.next() % 10);
    out.push_back('-');
    appendNumber(out, 1 + random.next() % 12, 2);
    out.push_back('-');
    appendNumber(out, 1 + random.next() % 28, 2);
    out.push_back(' ');
    appendNumber(out, random.next() % 24, 2);
    out.push_back(':');
    appendNumber(out, random.next() % 60, 2);
    out.push_back(':');
    appendNumber(out, random.next() % 60, 2);
}

void appendCustomer(std::string& row, std::int64_t id, Random& random) {
    const std::string_view first = random.pick(firstNames);
    const std::string_view last = random.pick(lastNames);
    appendNumber(row, static_cast<std::uint64_t>(id));
    row.push_back('\t');
    appendHex(row, random.next(), 8);
    row.push_back('-');
    appendHex(row, random.next(), 4);
    row.append("-4");
    appendHex(row, random.next(), 3);
    row.append("-a");
    appendHex(row, random.next(), 3);
    row.push_back('-');
    appendHex(row, random.next(), 12);
    row.push_back('\t');
    for (const char c : first) row.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    row.push_back('.');
    appendNumber(row, random.next() % 100000);
    row.append("@example.com\t");
    row.append(first);
    row.push_back(' ');
    row.append(last);
    row.push_back('\t');
    row.append(random.pick(cities));
    row.push_back('\t');
    appendTimestamp(row, random);
    row.push_back('\t');
    row.append(random.pick(statuses));
    row.push_back('\t');
    row.append(random.pick(notes));
    row.push_back('\n');
}

void appendOrder(std::string& row, std::int64_t id, Random& random) {
    appendNumber(row, static_cast<std::uint64_t>(id));
    row.push_back('\t');
    appendNumber(row, 1 + random.next() % 1000000);
    row.push_back('\t');
    if (random.next() % 10 == 0) {
        row.append("\\N");
    } else {
        row.append("+1 (");
        appendNumber(row, 200 + random.next() % 800);
        row.append(") 555-");
        appendNumber(row, random.next() % 10000, 4);
    }
    row.push_back('\t');
    appendNumber(row, 1 + random.next() % 9999);
    row.push_back(' ');
    row.append(random.pick(streets));
    row.append(", ");
    row.append(random.pick(cities));
    row.push_back('\t');
    appendNumber(row, random.next() % 100000);
    row.push_back('.');
    appendNumber(row, random.next() % 100, 2);
    row.push_back('\t');
    row.append(random.pick(currencies));
    row.push_back('\t');
    appendTimestamp(row, random);
    row.push_back('\t');
    row.append(random.pick(statuses));
    row.push_back('\n');
}

}  // namespace

GeneratedDump writePostgresDump(const std::filesystem::path& path, std::int64_t minimumBytes) {
    BufferedFileWriter writer(path, BufferedFileWriter::defaultFlushThreshold);
    Random random;
    GeneratedDump generated;
    writer.write(preamble);

    std::string row;
    std::int64_t customerId = 0;
    std::int64_t orderId = 0;
    for (bool customers = true; writer.bytesWritten() < minimumBytes; customers = !customers) {
        writer.write(customers ? customersHeader : ordersHeader);
        for (std::int64_t i = 0; i < rowsPerBlock; ++i) {
            row.clear();
            if (customers) {
                appendCustomer(row, ++customerId, random);
            } else {
                appendOrder(row, ++orderId, random);
            }
            writer.write(row);
        }
        writer.write("\\.\n\n");
        generated.rows += rowsPerBlock;
    }
    writer.write("--\n-- PostgreSQL database dump complete\n--\n\n");
    writer.close();
    generated.bytes = writer.bytesWritten();
    return generated;
}

}  // namespace veilbrook::bench
