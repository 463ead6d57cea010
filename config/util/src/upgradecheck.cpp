// upgradecheck: may this host's configuration be carried over from the previous
// release? The exit status is the check's answer (its low eight bits).
#include <cellconf/migration.h>

int main(int argc, char **argv)
{
    (void)argc;
    return static_cast<int>(MigrateCheck(argv[0] ? argv[0] : "upgradecheck") & 0xff);
}
