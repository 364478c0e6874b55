#pragma once

// The scanner announced on the local network by DNS-SD, through the Avahi
// daemon's client library: _uscan._tcp (or _uscans._tcp with TLS) with the
// TXT record eSCL clients read. Without a reachable daemon the server works
// all the same, and the log says that it is not announced; a daemon that
// starts later is used then.
#include <string>
#include <vector>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace savrinescl {

struct Announcement {
    std::string name;
    int port = 8080;
    bool tls = false;
    std::string uuid;
    std::string note;
};

// The TXT record's entries ("key=value"); `host` names the server in its URLs.
std::vector<std::string> txtRecord(const Announcement& a, const std::string& host);

class Dnssd
{
public:
    Dnssd() = default;
    ~Dnssd();
    Dnssd(const Dnssd&) = delete;
    Dnssd& operator=(const Dnssd&) = delete;

    void start(const Announcement& a);
    // Announces anew when the scanner's uuid has changed (once it is known).
    void update(const Announcement& a);
    void stop();

    // Callbacks of the client library, on its thread.
    void clientChanged(AvahiClient* client, int state);
    void groupChanged(AvahiEntryGroup* group, int state);

private:
    void publish(AvahiClient* client);

    Announcement _a;
    std::string _name;
    AvahiThreadedPoll* _poll = nullptr;
    AvahiClient* _client = nullptr;
    AvahiEntryGroup* _group = nullptr;
    bool _toldWaiting = false;
};

} // namespace savrinescl
