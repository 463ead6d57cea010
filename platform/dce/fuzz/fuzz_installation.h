// A private installation for the login fuzz targets: a temporary directory, made the
// working directory and DCELOCAL ("."), holding one validated login (pag 1, generation
// "g1", recorded in the installation's store), so that seeds can name its credential
// file as "FILE:./var/security/creds/dcecred_00000001".
#pragma once

#include "fuzz_workdir.h"
#include "sec/login_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

inline bool make_fuzz_installation()
{
    if (chdir(fuzz_workdir("fuzz_login").c_str()) != 0)
        std::abort();
    setenv("DCELOCAL", ".", 1);
    for (const char *d : {"var", "var/security", "var/security/creds"})
        mkdir(d, 0700);
    std::string cred = "./var/security/creds/dcecred_00000001";
    std::ofstream(cred) << "alice\n/.../fuzz.cell\ng1\n";
    std::ofstream(cred + ".data") << "validated\n4102444800\n";
    sec_login_context login{"alice", "/.../fuzz.cell"};
    login.pag = 1;
    login.generation = "g1";
    login.expiration = 4102444800;
    if (!dce_login::record_login(login))
        std::abort();
    return true;
}
