/*
 * Announces the scanner over DNS-SD through Avahi's threaded client. Calling start only sets up
 * the client; Avahi's state callbacks do the rest, publishing when the daemon is running and
 * trying another name on a collision. Those callbacks share the announcement, the name and the
 * entry group with update, which therefore takes the poll lock. To change an announcement, the
 * group is reset and then published again, since publish leaves a filled group alone.
 */
#include "dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include "serverlog.h"

namespace savrinescl {

namespace {

void onClient(AvahiClient* c, AvahiClientState state, void* self)
{
    static_cast<Dnssd*>(self)->clientChanged(c, int(state));
}

void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self)
{
    static_cast<Dnssd*>(self)->groupChanged(g, int(state));
}

} // namespace

std::vector<std::string> txtRecord(const Announcement& a, const std::string& host)
{
    const std::string base = std::string(a.tls ? "https://" : "http://") + host + ":" + std::to_string(a.port);
    std::vector<std::string> txt = {
        "txtvers=1",
        "vers=2.63",
        "ty=" + a.name,
        "rs=eSCL",
        "pdl=image/jpeg,image/png,application/pdf",
        "cs=color,grayscale,binary",
        "is=adf",
        "duplex=T",
        "uuid=" + a.uuid,
        "representation=" + base + "/eSCL/ScannerIcon",
        "adminurl=" + base + "/",
    };
    if (!a.note.empty())
        txt.push_back("note=" + a.note);
    return txt;
}

Dnssd::~Dnssd()
{
    stop();
}

void Dnssd::start(const Announcement& a)
{
    // Set before the client exists, because Avahi may call onClient from within avahi_client_new,
    // and that can publish at once. For the same reason clientChanged uses the client it is
    // handed, not `_client`.
    _a = a;
    _name = a.name;
    _poll = avahi_threaded_poll_new();
    if (!_poll) {
        serverlog::write("DNS-SD: cannot start Avahi's client thread; the scanner is not announced");
        return;
    }
    int error = 0;
    // NO_FAIL: a daemon not running now is waited for.
    _client = avahi_client_new(avahi_threaded_poll_get(_poll), AVAHI_CLIENT_NO_FAIL, &onClient, this, &error);
    if (!_client) {
        serverlog::writef("DNS-SD: Avahi not available (%s); the scanner is not announced", avahi_strerror(error));
        avahi_threaded_poll_free(_poll);
        _poll = nullptr;
        return;
    }
    avahi_threaded_poll_start(_poll);
}

void Dnssd::update(const Announcement& a)
{
    if (!_poll)
        return;
    // Callbacks run on Avahi's thread with this lock held, so holding it keeps them away from the
    // data changed here.
    avahi_threaded_poll_lock(_poll);
    // Only a new uuid causes a new announcement. If the daemon is not running, the data is just
    // stored and goes out when clientChanged reports it running. `_name` keeps a name chosen after
    // a collision.
    if (a.uuid != _a.uuid) {
        _a = a;
        if (_group && avahi_client_get_state(_client) == AVAHI_CLIENT_S_RUNNING) {
            avahi_entry_group_reset(_group);
            publish(_client);
        }
    }
    avahi_threaded_poll_unlock(_poll);
}

void Dnssd::stop()
{
    if (!_poll)
        return;
    // The thread is stopped first, so that no callback runs while the client is freed, and the
    // poll goes last because the client uses it. Do not call this from a callback: the thread
    // would wait for itself. A second call returns early on the null `_poll`.
    avahi_threaded_poll_stop(_poll);
    if (_client)
        avahi_client_free(_client); // frees its groups too
    _client = nullptr;
    _group = nullptr;
    avahi_threaded_poll_free(_poll);
    _poll = nullptr;
}

void Dnssd::clientChanged(AvahiClient* c, int state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        _toldWaiting = false;
        publish(c);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being settled, so the service is withdrawn; the reset also empties the
        // group, which lets publish fill it again at the next running state.
        if (_group)
            avahi_entry_group_reset(_group);
        break;
    case AVAHI_CLIENT_CONNECTING:
        // Logged once per wait; reaching the running state clears the flag.
        if (!_toldWaiting)
            serverlog::write("DNS-SD: the Avahi daemon is not running; the scanner is not announced until it starts");
        _toldWaiting = true;
        break;
    case AVAHI_CLIENT_FAILURE:
        serverlog::writef("DNS-SD: Avahi failed (%s); the scanner is no longer announced",
                          avahi_strerror(avahi_client_errno(c)));
        break;
    default:
        break;
    }
}

void Dnssd::groupChanged(AvahiEntryGroup* g, int state)
{
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        serverlog::writef("DNS-SD: announced as \"%s\" (%s, port %d)", _name.c_str(),
                          _a.tls ? "_uscans._tcp" : "_uscan._tcp", _a.port);
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Yields a variant such as "Scanner #2" for "Scanner". Each further collision starts from
        // the name tried last, until one is free.
        char* alt = avahi_alternative_service_name(_name.c_str());
        serverlog::writef("DNS-SD: the name \"%s\" is taken; trying \"%s\"", _name.c_str(), alt);
        _name = alt;
        avahi_free(alt);
        avahi_entry_group_reset(g);
        publish(avahi_entry_group_get_client(g));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        serverlog::writef("DNS-SD: announcing failed: %s",
                          avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
    }
}

void Dnssd::publish(AvahiClient* c)
{
    if (!_group)
        _group = avahi_entry_group_new(c, &onGroup, this);
    if (!_group) {
        serverlog::writef("DNS-SD: %s", avahi_strerror(avahi_client_errno(c)));
        return;
    }
    // A filled group is announced already or on its way, and adding the service again would clash
    // with itself.
    if (!avahi_entry_group_is_empty(_group))
        return;
    const char* host = avahi_client_get_host_name_fqdn(c);
    AvahiStringList* txt = nullptr;
    for (const std::string& entry : txtRecord(_a, host ? host : "localhost"))
        txt = avahi_string_list_add(txt, entry.c_str());
    // Null domain and host mean Avahi's defaults, and the unspecified interface and protocol
    // announce on all of them.
    const int err = avahi_entry_group_add_service_strlst(_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                         _name.c_str(), _a.tls ? "_uscans._tcp" : "_uscan._tcp",
                                                         nullptr, nullptr, uint16_t(_a.port), txt);
    avahi_string_list_free(txt);
    // The commit is tried only if adding worked. Its success is not yet an announcement:
    // groupChanged hears later whether the name was established or taken.
    if (err < 0 || avahi_entry_group_commit(_group) < 0)
        serverlog::writef("DNS-SD: cannot announce the scanner: %s", avahi_strerror(err < 0 ? err : avahi_client_errno(c)));
}

} // namespace savrinescl
