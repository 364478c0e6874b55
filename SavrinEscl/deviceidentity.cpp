/*
 * Makes uuids in two ways: a repeatable one hashed from what is known of a scanner, and a random
 * one. Both end in formatUuid, which overwrites the version and variant bits.
 */
#include "deviceidentity.h"

#include <cstdio>
#include <random>

namespace savrinescl {

namespace {

uint64_t fnv1a(const std::string& s, uint64_t seed)
{
    uint64_t h = seed;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string formatUuid(uint64_t hi, uint64_t lo, int version)
{
    // RFC 9562 layout: version nibble, variant bits 10.
    hi = (hi & ~0xF000ULL) | (uint64_t(version) << 12);
    // Sets the top two bits to 10, so the fourth group starts with 8, 9, a or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(hi >> 32), unsigned((hi >> 16) & 0xFFFF),
                  unsigned(hi & 0xFFFF), unsigned(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return buf;
}

} // namespace

std::string deviceUuid(const DeviceIdentity& id)
{
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", id.vid, id.pid);
    // Changing this text in any way changes the uuid of every scanner. Without serial number and
    // USB path, two scanners of one model share a key such as "savrin-escl/001a:002b/".
    std::string key = std::string("savrin-escl/") + ids + "/";
    if (!id.serialNumber.empty())
        key += "serial/" + id.serialNumber;
    else if (!id.usbPath.empty())
        key += "usb/" + id.usbPath;
    // A name-derived uuid of our own hash: version 8 (custom).
    return formatUuid(fnv1a(key, 0xcbf29ce484222325ULL), fnv1a(key, 0x84222325cbf29ce4ULL), 8);
}

std::string randomUuid()
{
    std::random_device rd;
    std::uniform_int_distribution<uint64_t> d;
    return formatUuid(d(rd), d(rd), 4);
}

} // namespace savrinescl
