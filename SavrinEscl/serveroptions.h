#pragma once

// What the server is told at start: the command line and the configuration
// file (/etc/savrin/escl.conf unless --config names another). The command
// line wins; a list it gives (--listen, --allow) replaces the file's.
#include <string>
#include <vector>

#include "netallow.h"

namespace savrinescl {

struct ListenAddress {
    std::string host; // numeric address, "" = every address
    int port = 8080;
    std::string text; // as given
};

struct ServerOptions {
    std::vector<ListenAddress> listen;  // empty: 127.0.0.1:8080
    std::string name = "Savrin S600 Duplex";
    NetAllow allow;                      // empty: every client
    std::vector<std::string> allowText;
    std::string configFile = "/etc/savrin/escl.conf";
    bool configNamed = false;           // --config given: the file must exist
    // A job whose client asks for no page for this long ends: the feeder stops.
    double idleTimeoutSeconds = 30;
    // Pages of such a job (or of a cancelled one) are kept this long.
    double graceSeconds = 120;
    std::string tlsCertFile;
    std::string tlsKeyFile;
    bool dnssd = true;
    std::string note;                   // DNS-SD "note": where the scanner stands
    int maxConnections = 32;
    int connectionTimeoutSeconds = 15;  // a client silent this long is dropped

    std::vector<ListenAddress> listenOrDefault() const;
};

// "127.0.0.1:8080", "[::1]:8080", "*:8080", "0.0.0.0:8080" or a port alone.
bool parseListen(const std::string& text, ListenAddress& out);

enum class ParseResult { Run, Help, Version, Error };

// Reads the command line (and, through it, the configuration file).
// `error` says what is wrong for Error.
ParseResult parseCommandLine(int argc, const char* const* argv, ServerOptions& options, std::string& error);
// Reads "key = value" lines ('#' starts a comment). A missing file is an
// error only when `mustExist`.
bool loadConfigFile(const std::string& path, bool mustExist, ServerOptions& options, std::string& error);

const char* usageText();

} // namespace savrinescl
