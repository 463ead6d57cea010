/* Keyed line files: etc/cfg.dat (component states) and etc/cfgarg.dat (daemon
 * arguments), both read by other programs too, so the line format is an interface.
 *
 * A line is a key (its first word), blanks or tabs, and a value up to the newline.
 * A key ending in ':' or '=' matches every line whose first word begins with it;
 * any other key matches the first word exactly. Lines written here are
 * "key value\n"; every other line is carried over unchanged. A rewrite replaces the
 * file whole (safe_file.h), so a concurrent reader sees the old or the new file. */
#ifndef CELLCONF_CONFIG_BASE_H
#define CELLCONF_CONFIG_BASE_H

#include <stdio.h>
#include <sys/types.h>

class ConfigBase {
  public:
    explicit ConfigBase(int display_action = 0);
    virtual ~ConfigBase();
    ConfigBase(const ConfigBase &) = delete;
    ConfigBase &operator=(const ConfigBase &) = delete;

    /* 0, 3 (missing), 113 (stat failed) or 115 (open failed). */
    int openFile();
    int closeFile();
    /* The whole file as one heap text (delete[]); 0 or the open result. */
    int read(char **text);
    /* Writes the pending text, or erases the file when there is none.
     * 0, 104 (not written) or 1436 (not erased). */
    int writeFile();

    int GetFileSize();
    int GetFileSize(int *size);
    int GetLongestLine();
    int GetLongestLine(int *length);

    static int isLineRequestedItem(const char *line, const char *key);
    static int isLineRequestedItemList(const char *line, const char *const *keys);
    void AddLineToBuffer(const char *line);
    /* The next line, newline included; null at the end or when the file cannot be read. */
    char *GetNextLine();

    /* 0, the open result, or the write result. */
    int SetItem(const char *key, const char *value);
    int DeleteItem(const char *key);
    int DeleteItemList(const char *const *keys);
    /* *value: heap text (delete[]) or null when the key is missing or has no value. */
    int GetItem(const char *key, char **value);

    void SetDisplayAction(int bits) { display_action_ = bits; }
    void SetUpdateEntryMsg(int message) { update_entry_msg_ = message; }

    /* For the plain line-reader uses: the path to read and the mode kept on close. */
    void SetPath(const char *path);
    const char *GetPath() const { return path_; }
    void SetMode(mode_t mode) { mode_ = mode; }

    int usable = 1;
    int last_result = 0;

  protected:
    char *path_ = nullptr;
    int exists_ = 0;
    mode_t mode_ = 0;
    FILE *stream_ = nullptr;
    char *line_ = nullptr;
    char *pending_ = nullptr;
    int size_ = -1; /* -1: not yet known */
    long start_ = 0;
    int longest_ = 0;
    int display_action_ = 0;
    int update_entry_msg_ = 0;

  private:
    int deleteMatching(const char *const *keys, int report);
    size_t pending_len_ = 0;
    size_t pending_cap_ = 0;
};

/* etc/cfgarg.dat: "<daemon>: <arguments>". The ':' is added to the daemon name. */
class ConfigArg : public ConfigBase {
  public:
    explicit ConfigArg(int display_action = 0);
    int SetItem(const char *daemon, const char *arguments);
    int DeleteItem(const char *daemon);
    int GetItem(const char *daemon, char **arguments);
    using ConfigBase::DeleteItemList;
};

/* etc/cfg.dat: "<component> <state>". */
class ConfigDat : public ConfigBase {
  public:
    explicit ConfigDat(int display_action = 0);
    int SetItem(const char *component, int state);
    /* The state, or 0 when missing, empty or not all digits. */
    int GetItem(const char *component);
    using ConfigBase::DeleteItem;
    using ConfigBase::DeleteItemList;
};

int DeleteItemListFromCfgArg(const char **keys);
int DeleteItemListFromCfgDat(const char **keys);

#endif
