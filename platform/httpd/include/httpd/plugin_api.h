/* The interface the web server host offers to the plug-ins it loads.
 *
 * A plug-in function has the signature of `httpd_func` and is named by a directive of
 * the server configuration (obj.conf): `Init`, `AuthTrans`, `NameTrans`, `PathCheck`,
 * `Service` or `AddLog`, each with its parameter block (`fn="name" key="value" ...`).
 * It returns REQ_PROCEED, REQ_NOACTION, REQ_ABORTED or REQ_EXIT.
 *
 * Per request the host hands out a Session (the client) and a Request, whose parameter
 * blocks hold:
 *   rq->vars     the server's working variables: "path" (the file a URI maps to), and
 *                whatever the functions add ("auth-user", "auth-type", ...)
 *   rq->reqpb    the request line: "method", "uri", "query", "protocol", "clf-request"
 *   rq->headers  the client's headers, names in lower case; a name holding '_' is never
 *                taken from a client ("authorization" is, but never reaches a CGI program)
 *   rq->srvhdrs  the response headers ("content-type", "status", ...)
 *   sn->client   "ip" of the client
 * Every block, entry and text handed out belongs to the host unless a call says
 * otherwise; the calls are safe on any request thread for blocks of that request.
 *
 * A plug-in may call the functions below by their names (the host program exports them),
 * or, defining HTTPD_USE_FUNCTION_TABLE before including this header, through the
 * host's function table `__nsapi30_table`, which needs no symbol of the host but that one. */
#ifndef HTTPD_PLUGIN_API_H
#define HTTPD_PLUGIN_API_H

#include <pwd.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REQ_PROCEED 0
#define REQ_ABORTED (-1)
#define REQ_NOACTION (-2)
#define REQ_EXIT (-3)

/* log_error degrees */
#define LOG_WARN 0
#define LOG_MISCONFIG 1
#define LOG_SECURITY 2
#define LOG_FAILURE 3
#define LOG_CATASTROPHE 4
#define LOG_INFORM 5

#define PROTOCOL_OK 200
#define PROTOCOL_NO_RESPONSE 204
#define PROTOCOL_UNAUTHORIZED 401
#define PROTOCOL_FORBIDDEN 403
#define PROTOCOL_NOT_FOUND 404
#define PROTOCOL_SERVER_ERROR 500

/* One name and value; both are heap texts of the entry. */
typedef struct pb_param {
    char *name;
    char *value;
} pb_param;

/* A parameter block: named values in insertion order (opaque). */
typedef struct pblock pblock;

typedef struct Session {
    pblock *client;
    void *host; /* the host's own */
} Session;

typedef struct Request {
    pblock *vars;
    pblock *reqpb;
    pblock *headers;
    pblock *srvhdrs;
    pblock *aclpb; /* access-control block; may be null */
    int status_num;
    char *status_reason;
    void *host; /* the host's own */
} Request;

typedef int httpd_func(pblock *pb, Session *sn, Request *rq);

/* A critical section (a mutex the host made). */
typedef struct httpd_critical *CRITICAL;

/* What the server was configured with. */
typedef struct conf_global_vars_s {
    struct passwd *Vuserpw; /* the user the server runs as; null when it does not switch */
    char *Vpidfn;           /* the server's pid file */
    int Vpool_maxthreads;   /* request threads per process */
    int Vport;              /* the port it serves (known once it listens) */
} conf_global_vars_s;

/* ---- parameter blocks ---- */
pblock *pblock_create(int slots);
void pblock_free(pblock *pb);
/* The value of the first entry named name, or null. */
char *pblock_findval(const char *name, const pblock *pb);
/* Adds an entry (a copy of both texts); entries of the same name may repeat. */
pb_param *pblock_nvinsert(const char *name, const char *value, pblock *pb);
/* The first entry named name (case-sensitive), or null; with remove set it is taken out of
 * the block and the caller frees it with param_free. */
pb_param *_pblock_fr(const char *name, pblock *pb, int remove);
void param_free(pb_param *pp);
/* The entry at position n (from 0, in insertion order), or null past the end: for
 * walking a block, e.g. to match names without regard to case. */
pb_param *pblock_nth(const pblock *pb, int n);
/* Adds a copy of every entry of src to dst. */
void pblock_copy(const pblock *src, pblock *dst);
/* The block as text, `name="value"` entries separated by blanks, appended to str (a
 * heap text, or null); free the result with system_free. */
char *pblock_pblock2str(const pblock *pb, char *str);
#define pblock_remove(name, pb) _pblock_fr((name), (pb), 1)

/* ---- the server ---- */
CRITICAL crit_init(void);
void crit_enter(CRITICAL c);
void crit_exit(CRITICAL c);
void crit_terminate(CRITICAL c);
/* A line in the server's error log: degree, the reporting function, the request, the text.
 * Returns 0, or -1 when it could not be written. */
int log_error(int degree, const char *func, Session *sn, Request *rq, const char *fmt, ...);
int util_sprintf(char *s, const char *fmt, ...);
int util_vsprintf(char *s, const char *fmt, va_list args);
void systhread_sleep(int milliseconds);
void system_free(void *ptr);
/* The text of the last system error of this thread. */
const char *system_errmsg(void);
conf_global_vars_s *conf_getglobals(void);
/* Sets the response status (reason: null for the usual text). */
void http_status(Session *sn, Request *rq, int code, const char *reason);
/* Runs the function pb names in "fn" (a plug-in's, or one of the host's own:
 * "send-file", "send-cgi", ...) for the request; REQ_ABORTED when none has that name. */
int func_exec(pblock *pb, Session *sn, Request *rq);

/* The function table: every call above, for plug-ins built against the table. */
typedef struct httpd_function_table {
    pblock *(*f_pblock_create)(int);
    void (*f_pblock_free)(pblock *);
    char *(*f_pblock_findval)(const char *, const pblock *);
    pb_param *(*f_pblock_nvinsert)(const char *, const char *, pblock *);
    pb_param *(*f_pblock_fr)(const char *, pblock *, int);
    void (*f_param_free)(pb_param *);
    pb_param *(*f_pblock_nth)(const pblock *, int);
    void (*f_pblock_copy)(const pblock *, pblock *);
    char *(*f_pblock_pblock2str)(const pblock *, char *);
    CRITICAL (*f_crit_init)(void);
    void (*f_crit_enter)(CRITICAL);
    void (*f_crit_exit)(CRITICAL);
    void (*f_crit_terminate)(CRITICAL);
    int (*f_log_error)(int, const char *, Session *, Request *, const char *, ...);
    int (*f_util_sprintf)(char *, const char *, ...);
    int (*f_util_vsprintf)(char *, const char *, va_list);
    void (*f_systhread_sleep)(int);
    void (*f_system_free)(void *);
    const char *(*f_system_errmsg)(void);
    conf_global_vars_s *(*f_conf_getglobals)(void);
    void (*f_http_status)(Session *, Request *, int, const char *);
    int (*f_func_exec)(pblock *, Session *, Request *);
} httpd_function_table;

extern const httpd_function_table *__nsapi30_table;

#ifdef HTTPD_USE_FUNCTION_TABLE
#define pblock_create (*__nsapi30_table->f_pblock_create)
#define pblock_free (*__nsapi30_table->f_pblock_free)
#define pblock_findval (*__nsapi30_table->f_pblock_findval)
#define pblock_nvinsert (*__nsapi30_table->f_pblock_nvinsert)
#define _pblock_fr (*__nsapi30_table->f_pblock_fr)
#define param_free (*__nsapi30_table->f_param_free)
#define pblock_nth (*__nsapi30_table->f_pblock_nth)
#define pblock_copy (*__nsapi30_table->f_pblock_copy)
#define pblock_pblock2str (*__nsapi30_table->f_pblock_pblock2str)
#define crit_init (*__nsapi30_table->f_crit_init)
#define crit_enter (*__nsapi30_table->f_crit_enter)
#define crit_exit (*__nsapi30_table->f_crit_exit)
#define crit_terminate (*__nsapi30_table->f_crit_terminate)
#define log_error (*__nsapi30_table->f_log_error)
#define util_sprintf (*__nsapi30_table->f_util_sprintf)
#define util_vsprintf (*__nsapi30_table->f_util_vsprintf)
#define systhread_sleep (*__nsapi30_table->f_systhread_sleep)
#define system_free (*__nsapi30_table->f_system_free)
#define system_errmsg (*__nsapi30_table->f_system_errmsg)
#define conf_getglobals (*__nsapi30_table->f_conf_getglobals)
#define http_status (*__nsapi30_table->f_http_status)
#define func_exec (*__nsapi30_table->f_func_exec)
#endif

/* The spelling some plug-ins use for the error text. */
#define system_errmsg_fn system_errmsg

#ifdef __cplusplus
}
#endif

#endif
