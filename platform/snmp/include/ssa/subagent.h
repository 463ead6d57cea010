/* The subagent framework: what an agent program defines and what it may call.
 *
 * The framework owns the main loop and the request thread. It learns the agent's MIB
 * from the generated tables below (defined by the agent, read by their global names),
 * answers SNMP requests through the accessors named in them, and reaches the managers
 * through an AgentX master agent on the host.
 *
 * Accessor results: MIB_OK (0), MIB_FAIL (5, answered as genErr), MIB_NO_ROW (-2, no
 * such row: a GET answers noSuchInstance, a walk moves on to what follows). */
#ifndef SSA_SUBAGENT_H
#define SSA_SUBAGENT_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MIB_OK = 0, MIB_FAIL = 5, MIB_NO_ROW = -2 };

/* search types of the table accessors */
enum { MIB_SEARCH_EXACT = 1, MIB_SEARCH_FIRST = 2, MIB_SEARCH_NEXT = 3 };

/* set passes */
enum { MIB_SET_CHECK = 1, MIB_SET_COMMIT = 2 };

/* syntax bytes of objects and columns */
enum { MIB_SYNTAX_INTEGER = 0x02, MIB_SYNTAX_OCTETS = 0x04, MIB_SYNTAX_COUNTER = 0x41 };

/* node kinds */
enum { MIB_NODE_COLUMN = 1, MIB_NODE_OBJECT = 2, MIB_NODE_INNER = 3 };

/* access words */
enum { MIB_READ_ONLY = 1, MIB_READ_WRITE = 3 };

/* A text value: counted bytes, no terminator. The getter allocates, the object's
 * release routine frees after the framework has encoded it. */
typedef struct MibString {
    uint8_t *chars;
    int32_t len;
} MibString;

typedef struct MibOid {
    uint32_t *subids; /* first word in subid_table */
    int32_t len;
} MibOid;

/* The row a table request names: parts[0] is the 1-based row number. */
typedef struct MibRowIndex {
    int32_t kind;
    int32_t length;
    int32_t *parts;
} MibRowIndex;

typedef struct MibEnum {
    struct MibEnum *next;
    const char *label;
    int32_t value;
} MibEnum;

typedef int32_t (*MibGetFn)(void *value); /* int32_t* or MibString* */
typedef int32_t (*MibSetFn)(int32_t pass, int32_t *value);
typedef void (*MibFreeFn)(MibString *value);
typedef int32_t (*MibColumnGetFn)(int32_t search, void *value, MibRowIndex *index);
typedef int32_t (*MibEntryGetFn)(int32_t search, void **record, MibRowIndex *index);
typedef void (*MibEntryFreeFn)(void *record);

struct MibEntry;
struct MibIndex;

typedef struct MibObject {
    MibOid oid;
    uint8_t syntax;
    MibEnum *enums;
    int32_t access;
    int32_t kind;
    MibGetFn get;
    MibSetFn set;
    MibFreeFn free;
} MibObject;

typedef struct MibColumn {
    MibOid oid;
    uint8_t syntax;
    MibEnum *enums;
    int32_t access;
    int32_t kind;
    MibColumnGetFn get;
    MibSetFn set;
    struct MibEntry *entry;
    int32_t member_offset; /* of the column's member in the entry value record */
} MibColumn;

typedef struct MibNode {
    struct MibNode *parent;
    struct MibNode *child;
    struct MibNode *peer;
    struct MibNode *next_leaf;
    const char *label;
    uint32_t subid;
    int32_t kind;
    void *data; /* MibObject (kind 2), MibColumn (kind 1), else null */
} MibNode;

typedef struct MibIndex {
    struct MibIndex *next;
    const char *label;
    int32_t kind;
    MibEnum *enums;
    MibNode *node;
} MibIndex;

typedef struct MibEntry {
    MibIndex *index;
    int32_t index_count;
    MibEntryGetFn get;
    MibEntryFreeFn free;
} MibEntry;

/* The generated tables, defined by the agent. Each array ends with one all-zero row. */
extern MibNode node_table[];
extern int32_t node_table_size;
extern MibObject object_table[];
extern int32_t object_table_size;
extern MibColumn column_table[];
extern int32_t column_table_size;
extern MibEntry entry_table[];
extern int32_t entry_table_size;
extern MibIndex index_table[];
extern int32_t index_table_size;
extern MibEnum enum_table[];
extern int32_t enum_table_size;
extern uint32_t subid_table[];
extern int32_t subid_table_size;

/* Trap tables: one bucket entry per trap, one call item per variable binding. */
typedef struct TrapBucket {
    char name[256];
    int32_t first_item; /* 1-based number of the trap's first call item; 0: none */
    int32_t generic;
    int32_t specific;
} TrapBucket;

typedef struct CallItem {
    MibObject *object;
    int32_t type; /* ASN.1 type of the binding: 4 octet string, 2 integer */
    int32_t next; /* index of the next binding, -1 after the last */
} CallItem;

/* Set by the agent just before _SSASendTrap3; read by the framework. */
extern int32_t numCallItem;
extern int32_t numTrapElem;
extern CallItem *callItem;
extern int32_t *trapTableMap;
extern TrapBucket *trapBucket;
extern int32_t *trapAnyEnterpriseInfo; /* sub-identifiers, ended by -1 */

/* The agent's registration record. */
enum { SSA_AGENT_REGISTER = 1, SSA_AGENT_WITHDRAW = 5 };

typedef struct SSAAgentInfo {
    int32_t agent_id;
    int32_t agent_status; /* SSA_AGENT_REGISTER or SSA_AGENT_WITHDRAW */
    char *name;
    struct sockaddr_in address;
} SSAAgentInfo;

/* Paths of the framework's registration, access-control and error files, defined by
 * the agent and set before SSAMain. */
extern char default_config_file[];
extern char default_sec_config_file[];
extern char default_error_file[];
enum { SSA_PATH_MAX = 1024 };

/* Hooks the agent defines; all run on the request thread. */
void agent_init(void);
void agent_end(void);
void agent_loop(void);
void agent_select_info(void *fdset, int *numfds);
void agent_select_callback(void *fdset);

/* Runs the agent: calls agent_init, then serves requests until SIGTERM or SIGINT,
 * then calls agent_end. Returns the process's exit status. */
int SSAMain(int argc, char **argv);

/* Waits (up to retries tries, one second apart) for the AgentX session with the
 * master. Returns a positive agent id, or 0 when the master cannot be reached. */
int32_t SSASubagentOpen(int32_t retries, const char *name);

/* Registers (status SSA_AGENT_REGISTER) or withdraws (SSA_AGENT_WITHDRAW) the agent's
 * MIB. Returns 0 on success, 2 when the tables are unusable or the call is refused. */
int32_t SSARegSubagent(SSAAgentInfo *agent);

/* Sends the named trap of the trap tables; its bindings are read through their get
 * accessors on the calling thread. Returns 0 when queued or sent, -1 otherwise. */
int32_t _SSASendTrap3(const char *name);

enum { SSA_ERROR_TEXT_MAX = 256 };

/* Fills address[4] with this host's IPv4 address. Returns 0, or -1 with a text of at
 * most SSA_ERROR_TEXT_MAX bytes in error_text. */
int32_t get_my_ip_address(uint8_t *address, char *error_text);

#ifdef __cplusplus
}
#endif

#endif
