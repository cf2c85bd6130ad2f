/*
 * Generates the customer CSV one row at a time in a reused string and describes the same table as
 * a schema. The header line, the field order in appendRow and the names in customerTable must
 * agree, as nothing here checks one against the other. The CSV bench also picks its ruled columns
 * by position, so moving a column means changing it there too.
 */
#include "CSVBenchDataGenerator.h"

#include <array>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"
#include "SyntheticPeople.h"

namespace veilbrook::bench {

namespace {

// These are raw CSV fields, appended without escaping. A note containing a comma must bring its
// own quotes, as the third does, and the empty one leaves the row ending in a comma.
constexpr std::array<std::string_view, 4> notes{"", "prefers email", "\"VIP, call first\"", "moved 2021"};

void appendRow(std::string& row, std::int64_t id, Random& random) {
    // Drawn ahead of the fields because the e-mail and the full name both use the same first name.
    const std::string_view first = random.pick(firstNames);
    const std::string_view last = random.pick(lastNames);
    appendNumber(row, static_cast<std::uint64_t>(id));
    row.push_back(',');
    appendUUID(row, random);
    row.push_back(',');
    appendEmail(row, first, random);
    row.push_back(',');
    row.append(first);
    row.push_back(' ');
    row.append(last);
    row.push_back(',');
    appendPhone(row, random);
    row.push_back(',');
    row.append(random.pick(cities));
    row.push_back(',');
    appendDateTime(row, random);
    row.push_back(',');
    row.append(random.pick(statuses));
    row.push_back(',');
    appendAmount(row, random);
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
    // Checked before each row, so the last one may run past the minimum. The header counts too: a
    // minimum of 0 gives a file with the header and no rows.
    while (writer.bytesWritten() < minimumBytes) {
        row.clear();
        // Ids start at 1, so the last id equals the row count returned.
        appendRow(row, ++rows, random);
        writer.write(row);
    }
    // Closed before returning, because the bench next has cp read the file by its path.
    writer.close();
    return {writer.bytesWritten(), rows};
}

TableSchema customerTable() {
    TableSchema table;
    table.name = "customers";
    // The order is the file's order: the bench replaces entries 2, 3 and 4, which must be email,
    // full_name and phone.
    for (const char* name : {"id", "customer_uuid", "email", "full_name", "phone", "city", "created_at", "status",
                             "balance", "note"}) {
        ColumnRule rule;
        rule.columnName = name;
        table.columns.push_back(rule);
    }
    return table;
}

}  // namespace veilbrook::bench
