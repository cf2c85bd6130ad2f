#include "CSVBenchDataGenerator.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"

namespace veilbrook::bench {

namespace {

constexpr std::array<std::string_view, 12> firstNames{"Ann",   "Bob",   "Chiara", "Dmitri", "Eve",    "Fatima",
                                                      "Gustav", "Hana", "Ilse",   "José",   "Kwame", "Lena"};
constexpr std::array<std::string_view, 10> lastNames{"Smith", "Müller", "Okafor", "Rossi",  "Tanaka",
                                                     "Novak", "García", "Olsen",  "Dubois", "Kowalski"};
constexpr std::array<std::string_view, 6> cities{"Springfield", "Zürich", "Lagos", "Osaka", "Porto", "Tromsø"};
constexpr std::array<std::string_view, 3> statuses{"active", "suspended", "closed"};
constexpr std::array<std::string_view, 4> notes{"", "prefers email", "\"VIP, call first\"", "moved 2021"};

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
    for (int pad = minimumDigits - static_cast<int>(end - digits.data()); pad > 0; --pad) {
        out.push_back('0');
    }
    out.append(digits.data(), end);
}

void appendHex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(hex[(value >> shift) & 0xF]);
    }
}

void appendRow(std::string& row, std::int64_t id, Random& random) {
    const std::string_view first = random.pick(firstNames);
    const std::string_view last = random.pick(lastNames);
    appendNumber(row, static_cast<std::uint64_t>(id));
    row.push_back(',');
    appendHex(row, random.next(), 8);
    row.push_back('-');
    appendHex(row, random.next(), 4);
    row.append("-4");
    appendHex(row, random.next(), 3);
    row.append("-a");
    appendHex(row, random.next(), 3);
    row.push_back('-');
    appendHex(row, random.next(), 12);
    row.push_back(',');
    for (const char c : first) {
        row.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    row.push_back('.');
    appendNumber(row, random.next() % 100000);
    row.append("@example.com,");
    row.append(first);
    row.push_back(' ');
    row.append(last);
    row.append(",+1-");
    appendNumber(row, 200 + random.next() % 800);
    row.push_back('-');
    appendNumber(row, random.next() % 1000, 3);
    row.push_back('-');
    appendNumber(row, random.next() % 10000, 4);
    row.push_back(',');
    row.append(random.pick(cities));
    row.push_back(',');
    appendNumber(row, 2015 + random.next() % 10);
    row.push_back('-');
    appendNumber(row, 1 + random.next() % 12, 2);
    row.push_back('-');
    appendNumber(row, 1 + random.next() % 28, 2);
    row.push_back(' ');
    appendNumber(row, random.next() % 24, 2);
    row.push_back(':');
    appendNumber(row, random.next() % 60, 2);
    row.push_back(':');
    appendNumber(row, random.next() % 60, 2);
    row.push_back(',');
    row.append(random.pick(statuses));
    row.push_back(',');
    appendNumber(row, random.next() % 100000);
    row.push_back('.');
    appendNumber(row, random.next() % 100, 2);
    row.push_back(',');
    row.append(random.pick(notes));
    row.push_back('\n');
}

}  // namespace

GeneratedCSV writeCustomerCSV(const std::filesystem::path& path, std::int64_t minimumBytes) {
    BufferedFileWriter writer(path, BufferedFileWriter::defaultFlushThreshold);
    writer.write("id,customer_uuid,email,full_name,phone,city,created_at,status,balance,note\n");
    Random random;
    std::string row;
    std::int64_t rows = 0;
    while (writer.bytesWritten() < minimumBytes) {
        row.clear();
        appendRow(row, ++rows, random);
        writer.write(row);
    }
    writer.close();
    return {writer.bytesWritten(), rows};
}

}  // namespace veilbrook::bench
