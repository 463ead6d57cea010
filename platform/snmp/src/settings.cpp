// The framework's registration file: the master's AgentX address and the ping interval.
#include "framework.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ssa {

/* Registration file, one setting a line ("#" starts a comment):
 *   agentx-socket <address>   the master's AgentX address (a unix socket path, or
 *                             tcp:127.0.0.1:<port>)
 *   agentx-ping <seconds>     how often the master is pinged, and how soon a lost
 *                             master is tried again (1 to 3600; default 5)
 * A missing file leaves the defaults. */
bool read_settings(const char *path, Settings &out, std::string &why)
{
    out = Settings{};
    if (path == nullptr || path[0] == '\0')
        return true;
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT)
            return true;
        why = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > 1024) {
            why = std::string(path) + ":" + std::to_string(number) + ": line too long";
            return false;
        }
        std::istringstream words(line);
        std::string key, value, extra;
        if (!(words >> key) || key[0] == '#')
            continue;
        if (!(words >> value) || (words >> extra)) {
            why = std::string(path) + ":" + std::to_string(number) + ": expected \"" + key + " <value>\"";
            return false;
        }
        if (key == "agentx-socket") {
            out.agentx_socket = value;
        } else if (key == "agentx-ping") {
            char *end = nullptr;
            errno = 0;
            long n = std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || n < 1 || n > 3600) {
                why = std::string(path) + ":" + std::to_string(number) + ": bad agentx-ping " + value;
                return false;
            }
            out.ping_seconds = static_cast<int>(n);
        } else {
            why = std::string(path) + ":" + std::to_string(number) + ": unknown setting " + key;
            return false;
        }
    }
    return true;
}

} // namespace ssa
