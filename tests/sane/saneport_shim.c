/* Test helper preloaded into a SANE network client: the net backend looks
 * the daemon's port up as the service "sane-port"; a test daemon listens on
 * a free port instead, named by SAVRIN_TEST_SANE_PORT. Every other lookup
 * goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res)
{
    int (*next)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
        (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
    if (!next)
        return EAI_SYSTEM;
    const char* port = getenv("SAVRIN_TEST_SANE_PORT");
    if (service && strcmp(service, "sane-port") == 0 && port && *port)
        service = port;
    return next(node, service, hints, res);
}
