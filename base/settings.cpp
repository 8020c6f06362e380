// Settings store and settings file.
#include "base/settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/safe_file.h"

SettingsStore cfg_store;

static const int CFG_MAX_ENTRIES = 160;
static const size_t CFG_OVERRIDE_LINE = 255;

static bool cfg_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *cfg_trim(char *text) {
    while (cfg_is_space(*text)) text++;
    size_t n = strlen(text);
    while (n > 0 && cfg_is_space(text[n - 1])) text[--n] = 0;
    return text;
}

static void cfg_copy_bounded(char *dst, size_t size, const char *src) {
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Index of key, compared as it would be stored (cut to 47 characters), or -1.
static int cfg_find(const char *key) {
    char cut[sizeof cfg_store.entries[0].key];
    cfg_copy_bounded(cut, sizeof cut, key);
    for (int i = 0; i < cfg_store.count; i++)
        if (strcmp(cfg_store.entries[i].key, cut) == 0) return i;
    return -1;
}

void cfg_set_mem(const char *key, const char *value) {
    SettingsStore &s = cfg_store;
    int i = cfg_find(key);
    if (i < 0) {
        if (s.count >= CFG_MAX_ENTRIES) return;
        i = s.count++;
        cfg_copy_bounded(s.entries[i].key, sizeof s.entries[i].key, key);
    }
    cfg_copy_bounded(s.entries[i].value, sizeof s.entries[i].value, value);
}

const char *cfg_get_str(const char *key) {
    int i = cfg_find(key);
    return i < 0 ? nullptr : cfg_store.entries[i].value;
}

int32_t cfg_get_int(const char *key, int32_t def) {
    const char *v = cfg_get_str(key);
    if (!v || !v[0]) return def;
    long long n = strtoll(v, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return (int32_t)n;
}

void cfg_apply_env_overrides() {
    const char *env = getenv("ENG_SET");
    if (!env) return;
    const char *p = env;
    while (*p) {
        const char *end = strchr(p, '\n');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        char line[CFG_OVERRIDE_LINE + 1];
        size_t use = len < CFG_OVERRIDE_LINE ? len : CFG_OVERRIDE_LINE;
        memcpy(line, p, use);
        line[use] = 0;
        p += len;
        if (*p == '\n') p++;

        char *eq = strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        char *key = line, *value = eq + 1;
        while (*key == ' ' || *key == '\t') key++;
        while (*value == ' ' || *value == '\t') value++;
        for (char *t : {key, value}) {
            size_t n = strlen(t);
            while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t' || t[n - 1] == '\r')) t[--n] = 0;
        }
        if (!key[0]) continue;
        fprintf(stderr, "[SET] %s = %s (command line, this run only)\n", key, value);
        cfg_set_mem(key, value);
    }
}

void cfg_load(const char *path) {
    cfg_copy_bounded(cfg_store.path, sizeof cfg_store.path, path ? path : "");
    cfg_store.count = 0;
    if (cfg_store.path[0]) {
        if (int n = safe_file_remove_leftovers(cfg_store.path))
            fprintf(stderr, "[SET] removed %d temporary file%s left beside %s by runs that ended\n", n,
                    n == 1 ? "" : "s", cfg_store.path);
        int err = 0;
        FILE *f = safe_file_open_read(cfg_store.path, "r", &err);
        if (!f && err == SAFE_FILE_ENOTREG) {
            // A FIFO or device here would block every read and write: this run
            // keeps its settings in memory only.
            fprintf(stderr, "[SET] %s is not a regular file: the settings start at their defaults and are "
                            "not saved in this run\n", cfg_store.path);
            cfg_store.path[0] = 0;
        }
        if (f) {
            // Whole lines: a long line never spills into a second "line".
            char *line = nullptr;
            size_t cap = 0;
            while (getline(&line, &cap, f) >= 0) {
                char *t = cfg_trim(line);
                if (!t[0] || t[0] == '#') continue;
                char *eq = strchr(t, '=');
                if (!eq) continue;
                *eq = 0;
                char *key = cfg_trim(t), *value = cfg_trim(eq + 1);
                if (key[0]) cfg_set_mem(key, value);
            }
            free(line);
            fclose(f);
        }
    }
    cfg_apply_env_overrides();
}

// Puts text in place of path (base/safe_file): the file is replaced only
// after every write, flush and sync succeeded, through a temporary file that
// is created exclusively; a symbolic link, also a dangling one, is written
// behind and stays.
static int cfg_replace_file(const char *path, const std::string &text) {
    return safe_file_replace(path, text.data(), text.size(), nullptr);
}

// A line ending cannot be part of a key or value: it would split the line
// and read back as something else.
static std::string cfg_one_line(const char *text) {
    std::string s = text;
    for (char &c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

static std::string cfg_format_line(const char *key, const char *value) {
    return cfg_one_line(key) + " = " + cfg_one_line(value) + "\n";
}

int cfg_save_key(const char *key, const char *value) {
    const char *path = cfg_store.path;
    if (!path[0]) return 0;
    std::string out;
    std::string own = cfg_format_line(key, value);
    int err = 0;
    FILE *f = safe_file_open_read(path, "r", &err);
    if (!f) {
        // Only a missing file starts afresh; one that exists but cannot be
        // read (or is no regular file) must not be replaced by a single line.
        if (err != ENOENT) return 0;
        out = own;
    } else {
        size_t key_len = strlen(key);
        bool found = false;
        char *line = nullptr;
        size_t cap = 0;
        ssize_t n;
        while ((n = getline(&line, &cap, f)) >= 0) {
            const char *rest = line;
            while (cfg_is_space(*rest)) rest++;
            // The key's characters first: the character after the key exists
            // only when the line is at least as long as the key.
            if (strncmp(rest, key, key_len) == 0 &&
                (cfg_is_space(rest[key_len]) || rest[key_len] == '=')) {
                if (!found) out += own;
                found = true;
                continue;
            }
            out.append(line, (size_t)n);
            if (n > 0 && line[n - 1] != '\n') out += '\n';
        }
        free(line);
        bool read_failed = ferror(f) != 0;
        fclose(f);
        if (read_failed) return 0;
        if (!found) out += own;
    }
    return cfg_replace_file(path, out);
}

int cfg_set_str(const char *key, const char *value) {
    std::string k = cfg_one_line(key), v = cfg_one_line(value);
    cfg_set_mem(k.c_str(), v.c_str());
    if (!cfg_store.path[0]) return 0;
    return cfg_save_key(k.c_str(), v.c_str());
}

int cfg_set_int(const char *key, int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%d", (int)value);
    return cfg_set_str(key, text);
}

int cfg_make_copy_file(const char *copy_path, const char *base_path) {
    FILE *f = safe_file_open_read(base_path, "r", nullptr);
    if (!f) return 0;
    std::string out;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) >= 0) {
        if (strncmp(line, "gun_device", 10) == 0) continue;
        out.append(line, (size_t)n);
        if (n > 0 && line[n - 1] != '\n') out += '\n';
    }
    free(line);
    bool read_failed = ferror(f) != 0;
    fclose(f);
    if (read_failed || !cfg_replace_file(copy_path, out)) return 0;
    fprintf(stderr, "[HOST] %s made from %s\n", copy_path, base_path);
    return 1;
}

int cfg_parse_int(const char *text, long *out) {
    if (!text) return 0;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    while (*end == ' ' || *end == '\t') end++;
    if (*end) return 0;
    *out = v;
    return 1;
}
