/*
 * Fills a file with alternating COPY blocks of customers and orders until the writer's byte count
 * reaches the requested minimum. Each row is built in one reused string by appendCustomer or
 * appendOrder and then handed to the buffered writer, so the generator holds a single row at a
 * time. One Random supplies the values of both tables, so the order of the draws fixes the file's
 * bytes: adding, dropping or moving a draw changes every later row. Ids come from two separate
 * counters that run on across blocks.
 */
#include "PostgresBenchDataGenerator.h"

#include <array>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"
#include "SyntheticPeople.h"

namespace veilbrook::bench {

namespace {

// The size is checked only between blocks, so a dump ends with a whole block and can pass the
// minimum by nearly one. With 100000 rows per block, the row total is a multiple of this number.
constexpr std::int64_t rowsPerBlock = 100000;

constexpr std::array<std::string_view, 6> streets{"Main St", "Bahnhofstrasse", "Rua Augusta",
                                                  "Storgata", "Elm Avenue", "Rue de Rivoli"};
// These are already in COPY text form. In the file the first is \N, which means NULL, the third
// holds a backslash and a t rather than a real tab, and the last has doubled backslashes that COPY
// reads as single ones. A raw tab here would split the row into a ninth field.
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

// The column lists fix the order in which appendCustomer and appendOrder must write their fields.
constexpr std::string_view customersHeader =
    "COPY public.customers (id, customer_uuid, email, full_name, city, created_at, status, note) FROM stdin;\n";
constexpr std::string_view ordersHeader =
    "COPY public.orders (id, customer_id, contact_phone, shipping_address, total, currency, placed_at, status) "
    "FROM stdin;\n";

void appendCustomer(std::string& row, std::int64_t id, Random& random) {
    // Drawn ahead of the row because the e-mail and the full name share the first name.
    const std::string_view first = random.pick(firstNames);
    const std::string_view last = random.pick(lastNames);
    appendNumber(row, static_cast<std::uint64_t>(id));
    row.push_back('\t');
    appendUUID(row, random);
    row.push_back('\t');
    appendEmail(row, first, random);
    row.push_back('\t');
    row.append(first);
    row.push_back(' ');
    row.append(last);
    row.push_back('\t');
    row.append(random.pick(cities));
    row.push_back('\t');
    appendDateTime(row, random);
    row.push_back('\t');
    row.append(random.pick(statuses));
    row.push_back('\t');
    row.append(random.pick(notes));
    row.push_back('\n');
}

void appendOrder(std::string& row, std::int64_t id, Random& random) {
    appendNumber(row, static_cast<std::uint64_t>(id));
    row.push_back('\t');
    // Gives 1 to 1000000 whatever customers exist so far; the DDL declares no foreign key.
    appendNumber(row, 1 + random.next() % 1000000);
    row.push_back('\t');
    // About one order in ten has a NULL phone.
    if (random.next() % 10 == 0) {
        row.append("\\N");
    } else {
        row.append("+1 (");
        // The remainder is 0 to 799, so the area code runs from 200 to 999 and has three digits.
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
    appendAmount(row, random);
    row.push_back('\t');
    row.append(random.pick(currencies));
    row.push_back('\t');
    appendDateTime(row, random);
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
        // A line holding only \. ends the COPY data; without it the next header would be read as a
        // row.
        writer.write("\\.\n\n");
        generated.rows += rowsPerBlock;
    }
    writer.write("--\n-- PostgreSQL database dump complete\n--\n\n");
    writer.close();
    generated.bytes = writer.bytesWritten();
    return generated;
}

}  // namespace veilbrook::bench
