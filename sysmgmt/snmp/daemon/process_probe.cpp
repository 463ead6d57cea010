// The process probes the heartbeat and the status collectors rely on: is a server's
// process running, and is the server configured in cfg.dat.
#include "agent.h"
#include "process_table.h"

#include <cellmib/collectors.h>

#include <cstdio>
#include <cstring>

void get_process_pid(const char *name, int32_t *pid)
{
    std::string n = name ? name : "";
    std::map<std::string, uid_t> users = configured_server_users();
    auto configured = users.find(n);
    agent_lock(&stsmutex, __LINE__, __FILE__);
    *pid = static_cast<int32_t>(
        find_process_pid(list_processes(), n, configured == users.end() ? kNoUser : configured->second));
    agent_unlock(&stsmutex, __LINE__, __FILE__);
}

void get_process_state(const char *name, int32_t *pid, int32_t *state)
{
    get_process_pid(name, pid);
    if (*pid > 0) {
        *state = 2;
        return;
    }
    *pid = 0;
    *state = 0;
    // the server list reads the same file under the same lock
    agent_lock(&gp5mutex, __LINE__, __FILE__);
    std::string path = agent_dce_path() + "/etc/cfg.dat";
    FILE *f = std::fopen(path.c_str(), "re");
    if (f != nullptr) {
        *state = 3;
        size_t n = std::strlen(name);
        char line[255];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            const char *p = line;
            while (*p != '\0' && static_cast<unsigned char>(*p) <= 32)
                ++p;
            if (n > 0 && std::strncmp(p, name, n) == 0) {
                *state = 1;
                break;
            }
        }
        std::fclose(f);
    }
    agent_unlock(&gp5mutex, __LINE__, __FILE__);
}
