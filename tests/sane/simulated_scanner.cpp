// Runs a program against the simulated scanner on the real libusb-1.0: the
// scanner appears in umockdev's test bed (its sysfs, udev and usbfs node,
// answered from this process), and the program, started as a child with
// umockdev's preload library, sees it as attached hardware. For SANE
// frontends the child gets a SANE configuration that names the backend of
// this build, which is put on the SANE loader's path. The simulated world
// takes the SCANSIM_* variables.
//
// Usage (under umockdev's preload library; scripts/with-simulated-scanner
// sets it): savrin-simulated-scanner PROGRAM [ARGUMENTS...]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scannersim.h"
#include "simworld.h"
#include "usbfsbed.h"

extern char** environ;

namespace {

volatile sig_atomic_t g_child = 0;

// A stop request for the launcher is one for the program.
void forward(int sig)
{
    if (g_child > 0)
        ::kill(pid_t(g_child), sig);
}

// A SANE configuration folder that lists the backend (unless the caller
// chose one); removed again at the end.
std::string saneConfig()
{
    char tmpl[] = "/tmp/savrin-sane-XXXXXX";
    if (!::mkdtemp(tmpl))
        return {};
    std::ofstream(std::string(tmpl) + "/dll.conf") << "savrin\n";
    return tmpl;
}

void prependPath(const char* name, const std::string& dir)
{
    const char* old = std::getenv(name);
    const std::string value = old && *old ? dir + ":" + old : dir;
    ::setenv(name, value.c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    scansim::reset();
    scansim::World::get().applyEnvironment();
    std::string why;
    if (!scansim::usbfs::start(&why)) {
        std::fprintf(stderr, "simulated scanner: %s\n", why.c_str());
        return 1;
    }
    std::string config;
    if (!std::getenv("SANE_CONFIG_DIR")) {
        config = saneConfig();
        ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    }
    prependPath("LD_LIBRARY_PATH", SAVRIN_SANE_BACKEND_BUILD_DIR);

    struct sigaction sa = {};
    sa.sa_handler = forward;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(sig, &sa, nullptr);

    pid_t child = 0;
    const int err = ::posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ);
    int status = 0;
    if (err != 0) {
        std::fprintf(stderr, "simulated scanner: cannot start %s: %s\n", argv[1], std::strerror(err));
        status = 127 << 8;
    } else {
        g_child = child;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        g_child = 0;
    }
    scansim::usbfs::stop();
    if (!config.empty())
        std::filesystem::remove_all(config);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
