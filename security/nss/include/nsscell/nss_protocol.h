/* The wire protocol of nsscelld, spoken by the name-service client module over TCP on
 * 127.0.0.1 (client and server run on one host: integers in host byte order).
 *
 * Grammar:
 *   port file  := port:u16 timeout:u16          exactly 4 bytes, kPortFile, mode 0644
 *   session    := ( request reply )* [ request{op 0} ]
 *   request    := db:u32 op:u32 key:byte[248]    exactly 256 bytes
 *   reply      := db:u32 op:u32 status:u32 len:u32 body:byte[len]
 *   key        := name NUL ... | name{248}       getbyname, getbymember (at most 248 characters)
 *               | id:u32 ...                     getbyuid, getbygid
 *   body       := line NUL                       getent, getbyname, getbyuid, getbygid
 *               | gid:u32*                       getbymember
 *               | (empty)                        every other answer
 *   passwd line := name ":X:" uid ":" gid ":" gecos ":" home ":" shell
 *   group line  := name ":*:" gid ":" member ( "," member )*
 *   shadow line := name ":" password ":" lastchg "::" [max] ":::" [expire] ":"
 * A reply to a database that does not exist carries db 3; to an operation the database
 * lacks, op 7. Shadow lines are answered only to a peer whose connection belongs to uid 0.
 */
#ifndef NSSCELL_NSS_PROTOCOL_H
#define NSSCELL_NSS_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace nsscell {

inline constexpr const char kPortFile[] = "/opt/dcelocal/var/security/nss_dce.port";

enum db : uint32_t { DB_PASSWD = 0, DB_GROUP = 1, DB_SHADOW = 2, DB_NONE = 3 };

enum op : uint32_t {
    OP_DESTR = 0, /* the client is done (no reply) */
    OP_ENDENT = 1,
    OP_SETENT = 2,
    OP_GETENT = 3,
    OP_GETBYNAME = 4,
    OP_GETBYID = 5,     /* getbyuid, getbygid */
    OP_GETBYMEMBER = 6, /* group only */
    OP_NONE = 7,
};

enum status : uint32_t { NSS_OK = 0, NSS_NOTFOUND = 1, NSS_UNAVAIL = 2, NSS_TRYAGAIN = 3 };

inline constexpr size_t kKey = 248;
/* the longest body a reply may carry: one entry line, or 32 group ids */
inline constexpr size_t kMaxBody = 8192;

struct request {
    uint32_t db;
    uint32_t op;
    char key[kKey];
};
static_assert(sizeof(request) == 256 && offsetof(request, key) == 8);

struct reply_header {
    uint32_t db;
    uint32_t op;
    uint32_t status;
    uint32_t len;
};
static_assert(sizeof(reply_header) == 16);

struct port_file {
    uint16_t port;
    uint16_t timeout;
};
static_assert(sizeof(port_file) == 4);

} // namespace nsscell

#endif
