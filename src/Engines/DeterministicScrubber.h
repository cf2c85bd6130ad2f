#pragma once

// Turns an original cell value into its deterministic replacement for a column's rule.
// Every fake is derived from one HMAC-SHA256 under a key made from the salt, so the same salt,
// strategy and value give the same fake everywhere. Immutable after construction and safe to
// use from many threads at once: the memo of recent fakes behind scrub() is per thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"
#include "Platform/Hmac.h"

namespace veilbrook {

// A ruled value that the scrubber cannot rewrite and must not hand back unchanged (a JSON
// document nested deeper than 512 levels). An engine fails its run with an error that names the
// table and row; only a preview may show the value as it is.
class UnscrubbableValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DeterministicScrubber {
public:
    explicit DeterministicScrubber(std::string salt);

    const std::string& salt() const noexcept { return salt_; }
    // SHA-256 of the salt's UTF-8 bytes: the HMAC key.
    const Sha256Digest& symmetricKey() const noexcept { return symmetricKey_; }

    // The engines' entry: an optional cell (absent = SQL NULL) under a rule; absent result = write NULL.
    // Throws UnscrubbableValueError for a value it cannot rewrite (see scrubJSON).
    std::optional<std::string> scrub(std::optional<std::string_view> value, const ColumnRule& rule) const;
    // The same into `fake`, whose capacity is reused: a caller that keeps one buffer per worker
    // makes no allocation per cell. Returns false, with `fake` empty, where the above gives absent.
    bool scrub(std::optional<std::string_view> value, const ColumnRule& rule, std::string& fake) const;
    // The strategy's replacement of a present value (nullify gives absent).
    std::optional<std::string> scrubNonNull(std::string_view value, ScrubStrategy strategy,
                                            const std::vector<std::string>& jsonPaths) const;

    // 64 lowercase hexadecimal characters from the secure random source.
    static std::string generateRandomSalt();

    // The single-value fakes; each takes exactly one digest.
    std::string fakeEmail(std::string_view value) const;
    std::string fakeFullName(std::string_view value) const;
    std::string fakeFirstName(std::string_view value) const;
    std::string fakeLastName(std::string_view value) const;
    std::string fakePhone(std::string_view value) const;
    std::string fakeIPv4(std::string_view value) const;
    std::string fakeCreditCard(std::string_view value) const;
    std::string fakeSSN(std::string_view value) const;
    std::string fakeAddress(std::string_view value) const;
    std::string fakeUUID(std::string_view value) const;
    std::string shiftDate(std::string_view value) const;
    // prefix + the first `byteCount` bytes of the digest of "hash:" + value, in lowercase hex.
    std::string hmacHex(std::string_view value, std::string_view prefix, std::size_t byteCount) const;

    // A JSON document with the values at `paths` (or every sensitive-looking value) faked,
    // written back compact with sorted keys and every number as written. Returns a value that
    // is not a JSON object or array unchanged; throws UnscrubbableValueError for a document
    // nested too deeply to rewrite.
    std::string scrubJSON(std::string_view value, const std::vector<std::string>& paths) const;

    // The digest of `domainPrefix` followed by `value`.
    Sha256Digest hmacBytes(std::string_view domainPrefix, std::string_view value) const;

private:
    // The fake of a present value under a non-array rule, from this thread's memo of the column
    // where the column's values repeat.
    bool scrubRemembering(std::string_view value, const ColumnRule& rule, std::string& fake) const;
    // scrubNonNull appended to `out`; false for an absent result.
    bool scrubNonNull(std::string_view value, ScrubStrategy strategy, const std::vector<std::string>& jsonPaths,
                      std::string& out) const;
    // The long fakes, appended to `out`.
    void appendEmail(std::string_view value, std::string& out) const;
    void appendAddress(std::string_view value, std::string& out) const;
    void appendUUID(std::string_view value, std::string& out) const;
    void appendHmacHex(std::string_view value, std::string_view prefix, std::size_t byteCount, std::string& out) const;

    std::string salt_;
    Sha256Digest symmetricKey_;
    HmacSha256 hmac_;
    // Names this scrubber's key among the memos of remembered fakes; a copy makes the same fakes
    // and keeps it.
    std::uint64_t memoIdentity_;
};

}  // namespace veilbrook
