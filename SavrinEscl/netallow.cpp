/*
 * Turns the text of a network into address bytes with a prefix length, and tests a peer's address
 * against a list of such networks. What parseNetwork fills in is what allows later walks through,
 * comparing the leading bits with prefixMatches. Addresses stay in network byte order throughout,
 * so a prefix is compared byte by byte from the front.
 */
#include "netallow.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace savrinescl {

namespace {

bool prefixMatches(const unsigned char* a, const unsigned char* b, int bits)
{
    const int whole = bits / 8;
    if (std::memcmp(a, b, size_t(whole)) != 0)
        return false;
    const int rest = bits % 8;
    // At /32 or /128 this return also keeps the next step from reading one byte past the address.
    if (rest == 0)
        return true;
    // For /20 two whole bytes are compared and four bits remain: the shift gives 0xFF0, and the
    // cast keeps 0xF0.
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

} // namespace

bool parseNetwork(const std::string& text, Network& out)
{
    if (text.empty() || text.size() > 64)
        return false;
    const size_t slash = text.find('/');
    // Without a slash the position is npos, and substr takes the whole text.
    const std::string addr = text.substr(0, slash);
    Network n;
    if (inet_pton(AF_INET, addr.c_str(), n.address.data()) == 1) {
        n.v6 = false;
        n.prefix = 32;
    } else if (inet_pton(AF_INET6, addr.c_str(), n.address.data()) == 1) {
        n.v6 = true;
        n.prefix = 128;
    } else {
        return false;
    }
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // Three digits at most, so stoi can neither throw nor overflow.
        const int p = std::stoi(bits);
        if (p > n.prefix)
            return false;
        n.prefix = p;
    }
    out = n;
    return true;
}

bool NetAllow::allows(const sockaddr* peer) const
{
    if (_networks.empty())
        return true;
    if (!peer)
        return false;
    unsigned char v4[4];
    unsigned char v6[16];
    bool isV4 = false;
    if (peer->sa_family == AF_INET) {
        std::memcpy(v4, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, 4);
        isV4 = true;
    } else if (peer->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        std::memcpy(v6, &a, 16);
        // Such a peer is tried against IPv4 networks by its last four bytes and against IPv6
        // networks by all sixteen.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            std::memcpy(v4, v6 + 12, 4);
            isV4 = true;
        }
    } else {
        return false;
    }
    for (const Network& n : _networks) {
        if (!n.v6 && isV4 && prefixMatches(v4, n.address.data(), n.prefix))
            return true;
        if (n.v6 && peer->sa_family == AF_INET6 && prefixMatches(v6, n.address.data(), n.prefix))
            return true;
    }
    return false;
}

} // namespace savrinescl
