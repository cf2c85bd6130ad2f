#pragma once

// The two files the runner reads besides the dump: a recipe and a salt.

#include <filesystem>
#include <string>

#include "Models/ScrubRecipe.h"

namespace veilbrook::headless {

// Throws VeilbrookError::invalidRecipe when the file cannot be read or decoded.
ScrubRecipe readRecipeFile(const std::filesystem::path& path);

// The whole file ("-": standard input) without one trailing line break (LF or CR LF).
// Throws std::filesystem::filesystem_error when the file cannot be read.
std::string readSaltFile(const std::filesystem::path& path);

}  // namespace veilbrook::headless
