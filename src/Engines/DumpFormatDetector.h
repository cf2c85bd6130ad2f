#pragma once

// Recognises which engine a file belongs to from its extension and the first 16 KiB of its
// bytes; the delimiter detection decides between CSV and TSV for files without a SQL marker.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "Models/DumpModels.h"

namespace veilbrook::DumpFormatDetector {

// How much of a file's start detection looks at.
inline constexpr std::size_t sampleSize = 16384;

// The first test that matches decides: a SQLite extension; the SQLite header; a csv or tsv
// extension; PostgreSQL markers; MySQL markers; a backquoted INSERT; for files that are not
// .sql or .dump the delimiter detection; else MySQL when the text has a backquote and no
// "FROM stdin", PostgreSQL otherwise. Throws the file system's error when the file cannot be
// opened or read.
DumpFormat detectFormat(const std::filesystem::path& path);

// Up to `sampleSize` bytes from the start of the file. Throws the file system's error.
std::string readSample(const std::filesystem::path& path);

// A zero byte among the first `sampleSize` bytes: no text dump or CSV file holds one.
bool sampleLooksBinary(std::string_view sample) noexcept;

}  // namespace veilbrook::DumpFormatDetector
