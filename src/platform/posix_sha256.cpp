// SHA-256 on POSIX systems through libcrypto's EVP interface.

#include "platform/platform.h"

#include <openssl/evp.h>

namespace sorvan::platform {

// Computes a SHA-256 digest in pieces: the constructor sets up an OpenSSL context held in impl_,
// update feeds it bytes in order, and finish, called once after the last update, returns the
// 32-byte result.
sha256State::sha256State() : impl_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(impl_), EVP_sha256(), nullptr);
}

sha256State::~sha256State() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(impl_)); }

void sha256State::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(impl_), data, size);
}

std::array<std::uint8_t, 32> sha256State::finish()
{
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(impl_), out.data(), &len);
    return out;
}

} // namespace sorvan::platform
