/*
 * Builds the server's options from a configuration file and then the command line. Both sources
 * pass their key and value texts through applySetting, so a value is checked the same way wherever
 * it comes from. The file is applied first and the flags second, which lets a flag replace what
 * the file set. The first bad setting ends the reading with a reason in `error`, and settings
 * applied before it stay in the options.
 */
#include "serveroptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace savrinescl {

namespace {

std::string trim(const std::string& s)
{
    // For "  a b " b is 2 and e is 4, so three characters remain: "a b". Carriage returns count as
    // blanks, so files with CRLF line ends read the same.
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool parsePort(const std::string& text, int& port)
{
    // At most five digits reach atoi, so the number cannot overflow an int; 99999 gets that far
    // and the range check below refuses it.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // 0: any free port (the log says which).
    port = std::atoi(text.c_str());
    return port >= 0 && port <= 65535;
}

bool parseSeconds(const std::string& text, double& out)
{
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an older error would otherwise refuse
    // a good number.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // *end refuses trailing text such as "30s". Empty text needs its own test because *end is zero
    // there too, and NaN needs isfinite because it passes both comparisons.
    if (text.empty() || *end || errno || !std::isfinite(v) || v <= 0 || v > 86400)
        return false;
    out = v;
    return true;
}

bool parseBool(const std::string& text, bool& out)
{
    if (text == "yes" || text == "on" || text == "true" || text == "1")
        out = true;
    else if (text == "no" || text == "off" || text == "false" || text == "0")
        out = false;
    else
        return false;
    return true;
}

// One setting, from either source; false with the reason in `error`.
bool applySetting(const std::string& key, const std::string& value, ServerOptions& o, std::string& error)
{
    if (key == "listen") {
        ListenAddress a;
        if (!parseListen(value, a)) {
            error = "not an ADDRESS:PORT to listen on: " + value;
            return false;
        }
        // Listen and allow add to a list each time they appear; for the other keys the last value
        // wins.
        o.listen.push_back(a);
    } else if (key == "allow") {
        Network n;
        if (!parseNetwork(value, n)) {
            error = "not a network (ADDRESS or ADDRESS/BITS): " + value;
            return false;
        }
        // The parsed networks and their texts grow together, and parseCommandLine clears both
        // together; keep them in step.
        o.allow.add(n);
        o.allowText.push_back(value);
    } else if (key == "name") {
        if (value.empty() || value.size() > 63) {
            error = "the name must have 1 to 63 characters";
            return false;
        }
        o.name = value;
    } else if (key == "note") {
        // A long note is cut to 63 bytes, whereas a long name is refused.
        o.note = value.substr(0, 63);
    } else if (key == "idle-timeout" || key == "grace-period") {
        if (!parseSeconds(value, key == "idle-timeout" ? o.idleTimeoutSeconds : o.graceSeconds)) {
            error = key + " must be a number of seconds above 0: " + value;
            return false;
        }
    } else if (key == "tls-cert") {
        o.tlsCertFile = value;
    } else if (key == "tls-key") {
        o.tlsKeyFile = value;
    } else if (key == "dnssd") {
        if (!parseBool(value, o.dnssd)) {
            error = "dnssd must be yes or no: " + value;
            return false;
        }
    } else {
        error = "unknown setting: " + key;
        return false;
    }
    return true;
}

} // namespace

// The default is returned without being stored, so `listen` stays empty until somebody sets an
// address.
std::vector<ListenAddress> ServerOptions::listenOrDefault() const
{
    if (!listen.empty())
        return listen;
    ListenAddress a;
    a.host = "127.0.0.1";
    a.port = 8080;
    a.text = "127.0.0.1:8080";
    return {a};
}

// Works on a local copy, so `out` is unchanged when the text is refused.
bool parseListen(const std::string& text, ListenAddress& out)
{
    ListenAddress a;
    a.text = text;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        // In "[::1]:8080" the bracket closes at index 4: the host is the 3 characters from index
        // 1, "::1", and the port starts at index 6. An empty port gets this far and is refused by
        // parsePort.
        a.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        Network n;
        if (!parseNetwork(a.host, n) || !n.v6)
            return false;
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            // A bare "8080" is a port alone and leaves the host empty, the same result as
            // "*:8080".
            port = text;
        } else {
            a.host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (a.host == "*")
                a.host.clear();
            Network n;
            // An IPv6 address is accepted only in brackets: without them the last colon could
            // belong to the address or to the port.
            if (!a.host.empty() && (!parseNetwork(a.host, n) || n.v6))
                return false;
        }
    }
    if (!parsePort(port, a.port))
        return false;
    out = a;
    return true;
}

bool loadConfigFile(const std::string& path, bool mustExist, ServerOptions& options, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        // A missing file is an error only when --config named it; otherwise the options keep what
        // they had.
        if (!mustExist)
            return true;
        error = "cannot read the configuration file " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A # starts a comment anywhere in the line, so no value can contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (line.empty())
            continue;
        // Only the first = splits the line: "note = a=b" gives the key "note" and the value "a=b".
        const size_t eq = line.find('=');
        std::string why;
        // The first two branches leave their reason in `why` and fall through to the error below;
        // only an applied setting goes on to the next line.
        if (eq == std::string::npos)
            why = "expected key = value";
        else if (!applySetting(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), options, why))
            ;
        else
            continue;
        error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    }
    return true;
}

ParseResult parseCommandLine(int argc, const char* const* argv, ServerOptions& options, std::string& error)
{
    // The configuration file first, so that the command line overrides it.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and version return before the file is read, so they work even with a broken
        // configuration.
        if (arg == "--help" || arg == "-h")
            return ParseResult::Help;
        if (arg == "--version")
            return ParseResult::Version;
        if (arg == "--config") {
            if (i + 1 >= argc) {
                error = "--config needs a file";
                return ParseResult::Error;
            }
            options.configFile = argv[++i];
            options.configNamed = true;
        }
    }
    if (!loadConfigFile(options.configFile, options.configNamed, options, error))
        return ParseResult::Error;

    // Each flag maps to a key that applySetting knows; a new flag with a value needs an entry here
    // and a branch there.
    static const struct {
        const char* flag;
        const char* key;
    } valued[] = {
        {"--listen", "listen"},         {"--allow", "allow"},           {"--name", "name"},
        {"--idle-timeout", "idle-timeout"}, {"--grace-period", "grace-period"}, {"--tls-cert", "tls-cert"},
        {"--tls-key", "tls-key"},       {"--note", "note"},
    };
    bool listenGiven = false;
    bool allowGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config") {
            // The first pass has already read the file name, so it is only stepped over.
            ++i;
            continue;
        }
        if (arg == "--no-dnssd") {
            options.dnssd = false;
            continue;
        }
        const char* key = nullptr;
        for (const auto& v : valued)
            if (arg == v.flag)
                key = v.key;
        if (!key) {
            error = "unknown option: " + arg;
            return ParseResult::Error;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return ParseResult::Error;
        }
        const std::string k = key;
        // The first --listen discards the file's addresses and later ones add to it: a file with A
        // and flags for B and C give B and C. --allow works the same way.
        if (k == "listen" && !listenGiven) {
            options.listen.clear();
            listenGiven = true;
        }
        if (k == "allow" && !allowGiven) {
            options.allow = NetAllow();
            options.allowText.clear();
            allowGiven = true;
        }
        if (!applySetting(k, argv[++i], options, error))
            return ParseResult::Error;
    }
    // Checked after both sources, since the certificate may come from the file and the key from a
    // flag.
    if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
        error = "TLS needs both a certificate (tls-cert) and its key (tls-key)";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

const char* usageText()
{
    return "Usage: savrin-escl [options]\n"
           "Offers the scanner to eSCL (AirScan) clients on the network.\n\n"
           "  --listen ADDRESS:PORT  where to accept clients (repeatable; default 127.0.0.1:8080;\n"
           "                         *:PORT for every address, [ADDRESS]:PORT for IPv6)\n"
           "  --allow NETWORK        only clients from these networks (repeatable; e.g. 192.168.1.0/24)\n"
           "  --name NAME            the scanner's name on the network\n"
           "  --note TEXT            where the scanner stands (shown by clients)\n"
           "  --config FILE          configuration file (default /etc/savrin/escl.conf)\n"
           "  --idle-timeout SECONDS a job whose client asks for nothing this long ends (default 30)\n"
           "  --grace-period SECONDS pages of an ended job are kept this long (default 120)\n"
           "  --tls-cert FILE --tls-key FILE  HTTPS with this certificate and key (PEM)\n"
           "  --no-dnssd             do not announce the scanner through Avahi\n"
           "  --help, --version\n";
}

} // namespace savrinescl
