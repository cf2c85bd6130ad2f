// Recipe files that were once read in a way that broke a later step: a version number beyond
// the 64-bit range (undefined conversion) and dates whose offset carries them out of the
// four-digit years that a written recipe can hold.

#include <gtest/gtest.h>

#include <string>

#include "Models/ScrubRecipe.h"

namespace veilbrook {
namespace {

std::string recipeWith(const std::string& version, const std::string& createdAt) {
    return R"({"createdAt":")" + createdAt + R"(","format":"csv","tables":[],"version":)" + version + "}";
}

TEST(ScrubRecipeFuzzFindings, AVersionBeyondTheIntegerRangeIsRejected) {
    EXPECT_THROW(ScrubRecipe::fromJSON(recipeWith("1e300", "2025-03-01T12:00:00Z")), RecipeDecodingError);
    EXPECT_THROW(ScrubRecipe::fromJSON(recipeWith("-1.7e99", "2025-03-01T12:00:00Z")), RecipeDecodingError);
    EXPECT_EQ(ScrubRecipe::fromJSON(recipeWith("3.0", "2025-03-01T12:00:00Z")).version, 3);
}

TEST(ScrubRecipeFuzzFindings, ADateOutsideTheFourDigitYearsInUTCIsRejected) {
    EXPECT_FALSE(parseISO8601("0000-01-01T00:00:00+01:00"));
    EXPECT_FALSE(parseISO8601("9999-12-31T23:59:59-00:01"));
    EXPECT_THROW(ScrubRecipe::fromJSON(recipeWith("1", "0000-01-01T00:30:00+01:00")), RecipeDecodingError);
}

TEST(ScrubRecipeFuzzFindings, TheFirstAndLastWritableSecondsRoundTrip) {
    for (const std::string date : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "0000-01-01T01:00:00+01:00"}) {
        SCOPED_TRACE(date);
        const ScrubRecipe recipe = ScrubRecipe::fromJSON(recipeWith("1", date));
        EXPECT_EQ(ScrubRecipe::fromJSON(recipe.toJSON()), recipe);
    }
}

}  // namespace
}  // namespace veilbrook
