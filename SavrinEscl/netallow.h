#pragma once

// The networks whose clients may use the server ("192.168.1.0/24",
// "10.0.0.7", "fd00::/8"). An IPv4 client seen through an IPv6 socket
// (::ffff:a.b.c.d) counts as that IPv4 address.
#include <array>
#include <string>
#include <vector>

struct sockaddr;

namespace savrinescl {

struct Network {
    bool v6 = false;
    std::array<unsigned char, 16> address{};
    int prefix = 0;
};

// False for anything but an address with an optional /prefix in range.
bool parseNetwork(const std::string& text, Network& out);

class NetAllow
{
public:
    // Empty: every client is allowed.
    void add(const Network& n) { _networks.push_back(n); }
    bool empty() const { return _networks.empty(); }
    bool allows(const sockaddr* peer) const;

private:
    std::vector<Network> _networks;
};

} // namespace savrinescl
