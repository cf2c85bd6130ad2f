#pragma once

// SHA-256 and HMAC-SHA256 over OpenSSL's libcrypto. An HmacSha256 keeps the key's inner and
// outer hash states precomputed, so each digest only copies them instead of keying anew.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <openssl/sha.h>

namespace veilbrook {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

class HmacSha256 {
public:
    explicit HmacSha256(const Sha256Digest& key);

    // HMAC of the concatenation of `parts`. Const and thread-safe: works on copies of the states.
    Sha256Digest digest(std::initializer_list<std::string_view> parts) const;

private:
    // The hash states after absorbing (key XOR ipad) and (key XOR opad).
    SHA256_CTX inner_;
    SHA256_CTX outer_;
};

// Fills `size` bytes from the cryptographically secure random source; aborts the process if
// the source fails, so no caller ever sees an unfilled buffer.
void fillSecureRandom(std::uint8_t* bytes, std::size_t size);

}  // namespace veilbrook
