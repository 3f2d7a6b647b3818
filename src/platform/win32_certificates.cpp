// Server certificates on Windows: the system's chain engine checks what Schannel was given, once
// more, before each request.
//
// Schannel checks the certificate in the handshake on Windows itself. Under Wine, where players
// on Linux run the launcher, it checks nothing at all: any certificate, for any name, expired or
// from anyone, would pass. The chain engine (crypt32) works there as on Windows, and builds its
// root store from the system's own certificate files.

#include "platform/platform.h"

#include <cstdio>
#include <memory>

#include "win32_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wininet.h>

namespace sorvan::platform {

namespace {

struct freeCertificate {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct freeChain {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
struct freeLocal {
    void operator()(void* p) const { LocalFree(p); }
};

std::string hex(DWORD code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// The host as an IPv4 or IPv6 address in network order; empty for a name.
std::string addressBytes(const std::wstring& host)
{
    unsigned char bytes[16];
    if (InetPtonW(AF_INET, host.c_str(), bytes) == 1)
        return std::string(reinterpret_cast<char*>(bytes), 4);
    if (InetPtonW(AF_INET6, host.c_str(), bytes) == 1)
        return std::string(reinterpret_cast<char*>(bytes), 16);
    return {};
}

// Whether the certificate names `address` among its subject's alternative names. The SSL policy
// compares names only, and a certificate for an address holds it there alone.
bool namesAddress(const CERT_CONTEXT* cert, const std::string& address)
{
    const CERT_INFO* info = cert->pCertInfo;
    const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!ext)
        return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    std::unique_ptr<void, freeLocal> owned(names);
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            std::string(reinterpret_cast<const char*>(entry.IPAddress.pbData), entry.IPAddress.cbData) == address)
            return true;
    }
    return false;
}

// A refusal: the cause, and the system's code for it (CERT_E_..., as its SSL policy reports them).
error refused(const std::string& cause, DWORD code)
{
    return error(cause + " (" + hex(code) + ")", errorKind::failure, static_cast<long>(code));
}

// What the chain's own status says against it. Revocation that could not be learnt is no fault:
// Schannel is told the same (libcurl's CURLSSLOPT_REVOKE_BEST_EFFORT).
status chainFault(DWORD trust)
{
    if (trust & CERT_TRUST_IS_REVOKED)
        return refused("it has been revoked", static_cast<DWORD>(CRYPT_E_REVOKED));
    trust &= ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (trust == CERT_TRUST_NO_ERROR)
        return std::nullopt;
    if (trust & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return refused("it leads to a certificate authority that this system does not trust",
                       static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
    if (trust & CERT_TRUST_IS_PARTIAL_CHAIN)
        return refused("it does not lead to a certificate authority that this system trusts",
                       static_cast<DWORD>(CERT_E_CHAINING));
    if (trust & CERT_TRUST_IS_NOT_TIME_VALID)
        return refused("it has expired or is not valid yet", static_cast<DWORD>(CERT_E_EXPIRED));
    if (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return refused("it is not made out for servers", static_cast<DWORD>(CERT_E_WRONG_USAGE));
    if (trust & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return refused("its signature does not verify", static_cast<DWORD>(TRUST_E_CERT_SIGNATURE));
    return refused("its chain is not valid, trust status " + hex(trust), static_cast<DWORD>(CERT_E_CHAINING));
}

} // namespace

status checkServerCertificate(const void* tlsSession, const std::string& host)
{
    if (!tlsSession)
        return error("the connection has no TLS session to check");
    // libcurl's Schannel session is its security context handle.
    auto* context = const_cast<CtxtHandle*>(static_cast<const CtxtHandle*>(tlsSession));
    const CERT_CONTEXT* peer = nullptr;
    if (SECURITY_STATUS st = QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer);
        st != SEC_E_OK || !peer)
        return refused("the server sent no certificate", static_cast<DWORD>(st));
    std::unique_ptr<const CERT_CONTEXT, freeCertificate> cert(peer);

    // The chain through the certificates the server sent along (the context's store) to a root in
    // the system's store, for server authentication; revocation asked of every issuer but the root.
    LPSTR serverUse[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = serverUse;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &chainPara,
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr, &built)) {
        const DWORD code = GetLastError();
        return refused("its chain cannot be built: " + describe(code), code);
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, freeChain> chain(built);
    // The chain's status first: Wine's SSL policy lets a chain that ends short of a root pass.
    if (status fault = chainFault(chain->TrustStatus.dwErrorStatus))
        return fault;

    // The SSL policy: the name (none for an address, checked below), and whatever the status left.
    // Revocation was settled above.
    const std::wstring wideHost = widen(host);
    const std::string address = addressBytes(wideHost);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
    ssl.pwszServerName = address.empty() ? const_cast<wchar_t*>(wideHost.c_str()) : nullptr;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
        const DWORD code = GetLastError();
        return refused("the system cannot check it: " + describe(code), code);
    }
    const DWORD fault = verdict.dwError;
    const auto wrongName = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    if (fault == wrongName || (fault == 0 && !address.empty() && !namesAddress(cert.get(), address)))
        return refused("it is not made out to " + host, wrongName);
    if (fault != 0)
        return refused("the system refuses it: " + describe(fault), fault);
    return std::nullopt;
}

} // namespace sorvan::platform
