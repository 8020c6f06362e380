// Files from outside, handled safely.
//
// Replacing a file: the bytes go to a temporary file made beside it (created
// exclusively under a name of this process's own, never an existing name and
// never through a link), which is flushed, synced, closed and then renamed
// over the file, so the name always holds a whole old or a whole new file. A
// name that is a symbolic link, also one whose target does not exist yet, is
// written behind: the link stays and its target is replaced (or created). On
// any failure the temporary file is removed and the file keeps what it held.
//
// Reading a file: only a regular file is opened, so a FIFO or a device in
// place of a file never blocks the program.
#pragma once
#include <cstddef>
#include <cstdio>

enum SafeFileStage {
    SAFE_FILE_OK = 0,
    SAFE_FILE_NOT_REGULAR,  // the target exists and is no regular file: nothing done
    SAFE_FILE_LINKS,        // the link chain is too long or a name too long: nothing done
    SAFE_FILE_CREATE,       // the temporary file cannot be created
    SAFE_FILE_WRITE,        // writing, syncing or closing it failed
    SAFE_FILE_RENAME,       // it cannot be renamed over the target
};

struct SafeFileResult {
    SafeFileStage stage;
    int err;             // errno of the failure (0 on success)
    char target[1100];   // the file replaced: the path, or the end of its link chain
    char temp[1140];     // the temporary file's name (its pattern when none was made)
};

// Puts `size` bytes in place of `path`. An existing target keeps its
// permission bits; a new one gets 0666 less the umask. 1 on success; 0 with
// the stage, errno and names in *result (which may be null).
int safe_file_replace(const char *path, const void *data, size_t size, SafeFileResult *result);

// As safe_file_replace, but the name itself is replaced: a link there is
// replaced by the new file, never followed (for files in the program's own
// folders, where a link can only be planted).
int safe_file_replace_name(const char *path, const void *data, size_t size, SafeFileResult *result);

// The system's reason for a failed result.
const char *safe_file_reason(const SafeFileResult *result);

// The file a write to `path` lands in: `path` itself, or the end of its chain
// of symbolic links (which need not exist). 0 when the chain is too long or a
// name does not fit.
int safe_file_target(const char *path, char *out, size_t out_size);

// Removes what earlier runs killed in the middle of a replace left of
// `path`: the temporary files "<target>.tmp-<pid>-<n>" beside the end of its
// link chain whose process no longer runs. Only regular files of exactly that
// naming are removed (links are not followed); a file of a live process, and
// every other file, stays. Returns how many were removed.
int safe_file_remove_leftovers(const char *path);

// Error code of safe_file_open_read for an existing file that is no regular
// file (a FIFO, a device, a folder).
constexpr int SAFE_FILE_ENOTREG = -1;

// Opens `path` for reading when it is a regular file (links followed), without
// blocking on anything else. Null with *err = errno, or SAFE_FILE_ENOTREG.
FILE *safe_file_open_read(const char *path, const char *mode, int *err);

// strerror(err), or "not a regular file" for SAFE_FILE_ENOTREG.
const char *safe_file_error_text(int err);
