// Small file-system helpers the converter relies on.
#pragma once

// The folder holding the file at `path`, as a malloc'd string the caller
// frees; appending "/" and a file name gives a path in that folder. A path
// without a folder part gives ".", the root's files give "/". Never null
// (throws std::bad_alloc when memory is exhausted).
char* ZKGetRunDirectory(const char* path);

// Non-zero when a file or folder exists at `path`.
int ZKIsFileOrDirExists(const char* path);

// Creates the folder at `path` (mode 0777 reduced by the umask); an existing
// folder is fine. 0 on success, -1 otherwise.
int ZKMkdir(const char* path);
