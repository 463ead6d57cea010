// rgy_stress <iterations> <tag>: one process of the concurrency test (see rgy_stress.h);
// prints "changed <n>" and exits 0 when every change went through.
#include "rgy_stress.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int n = std::atoi(argv[1]);
    std::string err;
    int changed = rgy_test::stress(n, argv[2], err);
    std::printf("changed %d\n", changed);
    if (!err.empty())
        std::fprintf(stderr, "%s", err.c_str());
    return changed == n && err.empty() ? 0 : 1;
}
