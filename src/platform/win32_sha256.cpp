// SHA-256 on Windows through CNG (bcrypt).

#include "platform/platform.h"

#include <algorithm>
#include <vector>

#include "win32_text.h"

#include <bcrypt.h>

namespace sorvan::platform {

namespace {

// Computes SHA-256 digests through CNG. One algorithm provider is opened on first use and shared
// by the hash states, while each state owns its hash object, which update feeds and finish closes.
// If opening or creating fails, the hash stays null and update does nothing.
struct sha256Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    DWORD objectSize = 0;
};

const sha256Algorithm& sha256Provider()
{
    // Initialised once, even when several threads arrive together; the handle is then kept open.
    static const sha256Algorithm alg = [] {
        sha256Algorithm a;
        if (BCryptOpenAlgorithmProvider(&a.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
            a.handle = nullptr;
            return a;
        }
        ULONG got = 0;
        if (BCryptGetProperty(a.handle, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&a.objectSize),
                              sizeof a.objectSize, &got, 0) < 0)
            a.objectSize = 0;
        return a;
    }();
    return alg;
}

struct sha256Impl {
    std::vector<unsigned char> object;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

} // namespace

sha256State::sha256State() : impl_(new sha256Impl)
{
    auto* s = static_cast<sha256Impl*>(impl_);
    const auto& alg = sha256Provider();
    if (!alg.handle)
        return;
    s->object.resize(alg.objectSize);
    // With a size of 0, the null buffer makes CNG allocate the hash object itself.
    if (BCryptCreateHash(alg.handle, &s->hash, s->object.empty() ? nullptr : s->object.data(),
                         static_cast<ULONG>(s->object.size()), nullptr, 0, 0) < 0)
        s->hash = nullptr;
}

sha256State::~sha256State()
{
    auto* s = static_cast<sha256Impl*>(impl_);
    // The hash lives in the object buffer, so it must be destroyed before delete frees that
    // memory.
    if (s->hash)
        BCryptDestroyHash(s->hash);
    delete s;
}

void sha256State::update(const void* data, std::size_t size)
{
    auto* s = static_cast<sha256Impl*>(impl_);
    if (!s->hash)
        return;
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // CNG takes a 32-bit length, so 5 GiB goes in as five pieces of 2^30 bytes.
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        BCryptHashData(s->hash, const_cast<PUCHAR>(p), piece, 0);
        p += piece;
        size -= piece;
    }
}

std::array<std::uint8_t, 32> sha256State::finish()
{
    std::array<std::uint8_t, 32> out{};
    auto* s = static_cast<sha256Impl*>(impl_);
    if (s->hash) {
        BCryptFinishHash(s->hash, out.data(), static_cast<ULONG>(out.size()), 0);
        BCryptDestroyHash(s->hash);
        // Null keeps the destructor from destroying the hash again; another finish returns 32 zero
        // bytes.
        s->hash = nullptr;
    }
    return out;
}

} // namespace sorvan::platform
