// The low-level SHA-256 calls are deprecated in OpenSSL 3 but are the only API whose state can
// be copied by value, which is what makes a per-cell HMAC cheap and free of allocation.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Platform/Hmac.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace veilbrook {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

HmacSha256::HmacSha256(const Sha256Digest& key) {
    // A 32-byte key is shorter than the 64-byte block, so it is used as is, padded with zeros.
    std::array<std::uint8_t, SHA256_CBLOCK> innerPad{};
    std::array<std::uint8_t, SHA256_CBLOCK> outerPad{};
    for (std::size_t i = 0; i < SHA256_CBLOCK; ++i) {
        const std::uint8_t keyByte = i < key.size() ? key[i] : 0;
        innerPad[i] = keyByte ^ 0x36;
        outerPad[i] = keyByte ^ 0x5c;
    }
    SHA256_Init(&inner_);
    SHA256_Update(&inner_, innerPad.data(), innerPad.size());
    SHA256_Init(&outer_);
    SHA256_Update(&outer_, outerPad.data(), outerPad.size());
    OPENSSL_cleanse(innerPad.data(), innerPad.size());
    OPENSSL_cleanse(outerPad.data(), outerPad.size());
}

Sha256Digest HmacSha256::digest(std::initializer_list<std::string_view> parts) const {
    SHA256_CTX context = inner_;
    for (std::string_view part : parts) {
        SHA256_Update(&context, part.data(), part.size());
    }
    Sha256Digest innerDigest{};
    SHA256_Final(innerDigest.data(), &context);

    context = outer_;
    SHA256_Update(&context, innerDigest.data(), innerDigest.size());
    Sha256Digest result{};
    SHA256_Final(result.data(), &context);
    return result;
}

void fillSecureRandom(std::uint8_t* bytes, std::size_t size) {
    if (RAND_bytes(bytes, static_cast<int>(size)) != 1) {
        // Never hand out an unfilled buffer: a salt made from it would repeat on every run.
        std::fputs("veilbrook: the secure random source failed\n", stderr);
        std::abort();
    }
}

}  // namespace veilbrook
