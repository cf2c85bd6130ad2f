#include "SchemaDumpGenerator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veilbrook::bench {

namespace {

struct ColumnShape {
    std::string_view name;
    std::string_view type;
};

// Detected and undetected columns in a mix like a real application schema's.
constexpr std::array shapes{
    ColumnShape{"id", "bigint"},           ColumnShape{"email", "text"},         ColumnShape{"first_name", "text"},
    ColumnShape{"last_name", "text"},      ColumnShape{"phone", "text"},         ColumnShape{"status", "text"},
    ColumnShape{"ip_address", "inet"},     ColumnShape{"amount", "numeric"},     ColumnShape{"street_address", "text"},
    ColumnShape{"birth_date", "date"},     ColumnShape{"api_token", "text"},     ColumnShape{"quantity", "integer"},
    ColumnShape{"ssn", "text"},            ColumnShape{"sku", "text"},           ColumnShape{"credit_card", "text"},
    ColumnShape{"created_at", "timestamp"}, ColumnShape{"notes", "text"},        ColumnShape{"metadata", "jsonb"},
    ColumnShape{"full_name", "text"},      ColumnShape{"country_code", "text"},
};

std::string columnName(std::size_t c) {
    std::string name(shapes[c % shapes.size()].name);
    if (c >= shapes.size()) name.append("_").append(std::to_string(c / shapes.size()));
    return name;
}

// printf-style, which GCC's -O3 string concatenation warnings leave alone.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[128];
    const int length = std::snprintf(buffer, sizeof buffer, pattern, args...);
    return std::string(buffer, static_cast<std::size_t>(std::max(0, std::min(length, int(sizeof buffer) - 1))));
}

std::string value(std::size_t c, std::size_t table, std::size_t row) {
    const std::size_t n = table * 100 + row;
    switch (c % shapes.size()) {
    case 0: return format("%zu", row + 1);
    case 1: return format("user%zu@example.com", n);
    case 2: return format("Ada%zu", n);
    case 3: return "Lovelace";
    case 4: return format("+1-555-010-%zu", 1000 + row);
    case 5: return row % 2 == 0 ? "active" : "paused";
    case 6: return format("10.0.%zu.%zu", table % 250, row + 1);
    case 7: return format("%zu.50", row * 3);
    case 8: return format("%zu Elm Street, Springfield", row + 10);
    case 9: return format("1985-04-%zu", 10 + row % 18);
    case 10: return format("sk_live_4eC39HqLyjWDarjtT1zdp7dc%zu", n);
    case 11: return format("%zu", row % 7);
    case 12: return format("123-45-%zu", 6000 + row);
    case 13: return format("SKU-%zu", n);
    case 14: return "4111 1111 1111 1111";
    case 15: return "2024-01-02 03:04:05";
    case 16: return row % 3 == 0 ? "\\N" : "call back later";
    case 17: return format("{\"customer\": {\"email\": \"a%zu@example.com\"}}", n);
    case 18: return format("Grace Hopper %zu", n);
    default: return "GB";
    }
}

}  // namespace

void writeWideSchemaDump(const std::filesystem::path& file, std::size_t tableCount, std::size_t columnCount,
                         std::size_t rowCount) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "--\n-- PostgreSQL database dump\n--\n\nSET client_encoding = 'UTF8';\n\n";
    for (std::size_t t = 0; t < tableCount; ++t) {
        out << "CREATE TABLE public.table_" << t << " (\n";
        for (std::size_t c = 0; c < columnCount; ++c) {
            out << "    " << columnName(c) << ' ' << shapes[c % shapes.size()].type << (c + 1 < columnCount ? ",\n" : "\n");
        }
        out << ");\n\n";
    }
    for (std::size_t t = 0; t < tableCount; ++t) {
        out << "COPY public.table_" << t << " (";
        for (std::size_t c = 0; c < columnCount; ++c) out << (c == 0 ? "" : ", ") << columnName(c);
        out << ") FROM stdin;\n";
        for (std::size_t r = 0; r < rowCount; ++r) {
            for (std::size_t c = 0; c < columnCount; ++c) out << (c == 0 ? "" : "\t") << value(c, t, r);
            out << '\n';
        }
        out << "\\.\n\n";
    }
    if (!out.good()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace veilbrook::bench
