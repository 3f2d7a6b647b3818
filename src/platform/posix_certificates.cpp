// Server certificates on POSIX systems: libcurl's OpenSSL has checked them in the handshake.

#include "platform/platform.h"

namespace sorvan::platform {

// The chain against the system's CA bundle, the dates and the name are OpenSSL's, before any
// request can be sent; it asks no one about revocation, and neither does anything here.
status checkServerCertificate(const void*, const std::string&) { return std::nullopt; }

} // namespace sorvan::platform
